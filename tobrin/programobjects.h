/*
 * Carries the program's long-lived objects into QML as one bundle of plain pointers. Each property
 * is bound straight to the public field of the same name, so C++ assigns a field and QML reads it
 * with no accessor between. The properties are constant and have no change signal: a binding that
 * has read a pointer is not told of a later assignment, which is why the fields must be filled
 * before QML evaluates them. The classes behind the pointers get their QML names in
 * tobrin/qmltypes.h.
 */
#pragma once

#include "backup/backupcontroller.h"
#include "backup/farmmigration.h"
#include "backup/preferencemigration.h"
#include "backup/shortcutmigration.h"
#include "desktoppet/petwindowcontroller.h"
#include "desktoppet/tobrindesktop.h"
#include "petcore/resourceupdatecontroller.h"
#include "petcore/tobrinapplication.h"
#include "resources/farmresourceslot.h"
#include "shortcuts/shortcutstore.h"
#include "social/socialclient.h"
#include "software/softwareupdatecontroller.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace TobrinUi {

// Every object the program hands to QML, typed: the one list of them. The
// program fills it before the main window loads and keeps it unchanged while
// the window lives; Main.qml takes it as its required `program` and hands
// each feature the objects it uses. A null pointer is a normal state the
// documents handle.
class ProgramObjects : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the program")
    Q_PROPERTY(TobrinStores::FarmStore *farmStore MEMBER farmStore CONSTANT)
    Q_PROPERTY(TobrinPetCore::TobrinApplication *tobrinApp MEMBER tobrinApp CONSTANT)
    Q_PROPERTY(TobrinStores::LocalTools *localTools MEMBER localTools CONSTANT)
    Q_PROPERTY(TobrinBackup::FarmMigration *farmMigration MEMBER farmMigration CONSTANT)
    Q_PROPERTY(TobrinStores::ScheduleStore *scheduleStore MEMBER scheduleStore CONSTANT)
    Q_PROPERTY(TobrinStores::RoomSettings *roomSettings MEMBER roomSettings CONSTANT)
    Q_PROPERTY(TobrinStores::ClipboardHistory *clipboardHistory MEMBER clipboardHistory CONSTANT)
    Q_PROPERTY(TobrinDesktopPet::TobrinDesktop *desktopPet MEMBER desktopPet CONSTANT)
    Q_PROPERTY(TobrinDesktopPet::PetWindowController *desktopInput MEMBER desktopInput CONSTANT)
    Q_PROPERTY(TobrinBackup::PreferenceMigration *preferenceMigration MEMBER preferenceMigration CONSTANT)
    Q_PROPERTY(TobrinBackup::Controller *backupController MEMBER backupController CONSTANT)
    Q_PROPERTY(TobrinResources::FarmResourceSlot *farmResources MEMBER farmResources CONSTANT)
    Q_PROPERTY(TobrinPetCore::ResourceUpdateController *resourceUpdates MEMBER resourceUpdates CONSTANT)
    Q_PROPERTY(PetSocial::SocialClient *socialSession MEMBER socialSession CONSTANT)
    Q_PROPERTY(
        TobrinSoftware::SoftwareUpdateController *softwareController MEMBER softwareController CONSTANT)
    Q_PROPERTY(TobrinShortcuts::ShortcutStore *shortcutStore MEMBER shortcutStore CONSTANT)
    Q_PROPERTY(TobrinBackup::ShortcutMigration *shortcutMigration MEMBER shortcutMigration CONSTANT)

public:
    using QObject::QObject;

    // The fields start as null, so an object the program leaves unset reaches QML as null rather
    // than as garbage. They are raw pointers that own nothing: this class deletes none of them,
    // and a field does not turn null when its object dies, so each object must outlive every
    // reader.
    TobrinStores::FarmStore *farmStore = nullptr;
    TobrinPetCore::TobrinApplication *tobrinApp = nullptr;
    TobrinStores::LocalTools *localTools = nullptr;
    TobrinBackup::FarmMigration *farmMigration = nullptr;
    TobrinStores::ScheduleStore *scheduleStore = nullptr;
    TobrinStores::RoomSettings *roomSettings = nullptr;
    TobrinStores::ClipboardHistory *clipboardHistory = nullptr;
    // QML reads this one as desktopPet, though its type is registered as TobrinDesktop; the
    // property name and the type name are separate and change separately.
    TobrinDesktopPet::TobrinDesktop *desktopPet = nullptr;
    TobrinDesktopPet::PetWindowController *desktopInput = nullptr;
    TobrinBackup::PreferenceMigration *preferenceMigration = nullptr;
    // The class is plain Controller inside its namespace; QML knows the type as BackupController.
    TobrinBackup::Controller *backupController = nullptr;
    TobrinResources::FarmResourceSlot *farmResources = nullptr;
    TobrinPetCore::ResourceUpdateController *resourceUpdates = nullptr;
    // The property name is socialSession while the registered type is SocialClient, so a typed QML
    // property declares the latter.
    PetSocial::SocialClient *socialSession = nullptr;
    TobrinSoftware::SoftwareUpdateController *softwareController = nullptr;
    TobrinShortcuts::ShortcutStore *shortcutStore = nullptr;
    // A further object needs a field here, a Q_PROPERTY naming it, and a registration in
    // tobrin/qmltypes.h if documents are to name its type.
    TobrinBackup::ShortcutMigration *shortcutMigration = nullptr;
};

} // namespace TobrinUi
