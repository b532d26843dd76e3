#pragma once

// The C++ types QML names, declared to the module `tobrin`. The classes live
// on lower floors that know nothing of QML; each is named here instead.

#include "backup/previewedimport.h"
#include "playback/petplaybackcontroller.h"
#include "playback/petspriteitem.h"
#include "stores/reminderscheduler.h"
#include "tobrin/farm/weatherparticles.h"
#include "tobrin/programobjects.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace TobrinUi {

// Items a document makes.
struct PetSpriteType
{
    // Q_GADGET gives a struct that is not a QObject the meta-object that holds the registration
    // macros; without it the type would not be registered.
    Q_GADGET
    QML_FOREIGN(PetPlayback::PetSpriteItem)
    QML_NAMED_ELEMENT(PetSprite)
};

// Creatable from QML because the item's constructor can be called without arguments, its parent
// defaulting to null. The struct's own name never shows in QML; only the element name does.
struct WeatherParticlesType
{
    Q_GADGET
    QML_FOREIGN(TobrinFarm::WeatherParticles)
    QML_NAMED_ELEMENT(WeatherParticles)
};

// The program's objects and what they hand out: QML reads them, never makes one.
struct PetPlaybackControllerType
{
    // Uncreatable still lets QML use the name for property types and for the class's enums; only
    // writing it as an element fails, with the given text as the error. This type has no field in
    // ProgramObjects.
    Q_GADGET
    QML_FOREIGN(PetPlayback::PetPlaybackController)
    QML_NAMED_ELEMENT(PetPlaybackController)
    QML_UNCREATABLE("Made by the program")
};

struct FarmStoreType
{
    Q_GADGET
    QML_FOREIGN(TobrinStores::FarmStore)
    QML_NAMED_ELEMENT(FarmStore)
    QML_UNCREATABLE("Made by the program")
};

struct TobrinApplicationType
{
    Q_GADGET
    QML_FOREIGN(TobrinPetCore::TobrinApplication)
    QML_NAMED_ELEMENT(TobrinApplication)
    QML_UNCREATABLE("Made by the program")
};

struct LocalToolsType
{
    Q_GADGET
    QML_FOREIGN(TobrinStores::LocalTools)
    QML_NAMED_ELEMENT(LocalTools)
    QML_UNCREATABLE("Made by the program")
};

// Also absent from ProgramObjects' fields, so the registration serves documents that receive the
// object by another way.
struct ReminderSchedulerType
{
    Q_GADGET
    QML_FOREIGN(TobrinStores::ReminderScheduler)
    QML_NAMED_ELEMENT(ReminderScheduler)
    QML_UNCREATABLE("Made by the program")
};

struct FarmMigrationType
{
    Q_GADGET
    QML_FOREIGN(TobrinBackup::FarmMigration)
    QML_NAMED_ELEMENT(FarmMigration)
    QML_UNCREATABLE("Made by the program")
};

struct ScheduleStoreType
{
    Q_GADGET
    QML_FOREIGN(TobrinStores::ScheduleStore)
    QML_NAMED_ELEMENT(ScheduleStore)
    QML_UNCREATABLE("Made by the program")
};

struct RoomSettingsType
{
    Q_GADGET
    QML_FOREIGN(TobrinStores::RoomSettings)
    QML_NAMED_ELEMENT(RoomSettings)
    QML_UNCREATABLE("Made by the program")
};

struct ClipboardHistoryType
{
    Q_GADGET
    QML_FOREIGN(TobrinStores::ClipboardHistory)
    QML_NAMED_ELEMENT(ClipboardHistory)
    QML_UNCREATABLE("Made by the program")
};

// The type of ProgramObjects' desktopPet; the next but one pairs with the preference migration,
// and names follow the class, not the property.
struct TobrinDesktopType
{
    Q_GADGET
    QML_FOREIGN(TobrinDesktopPet::TobrinDesktop)
    QML_NAMED_ELEMENT(TobrinDesktop)
    QML_UNCREATABLE("Made by the program")
};

struct PetWindowControllerType
{
    Q_GADGET
    QML_FOREIGN(TobrinDesktopPet::PetWindowController)
    QML_NAMED_ELEMENT(PetWindowController)
    QML_UNCREATABLE("Made by the program")
};

struct PreferenceMigrationType
{
    Q_GADGET
    QML_FOREIGN(TobrinBackup::PreferenceMigration)
    QML_NAMED_ELEMENT(PreferenceMigration)
    QML_UNCREATABLE("Made by the program")
};

// Has no field in ProgramObjects either; the name lets QML type a value of this class wherever it
// is handed one.
struct PreviewedImportType
{
    Q_GADGET
    QML_FOREIGN(TobrinBackup::PreviewedImport)
    QML_NAMED_ELEMENT(PreviewedImport)
    QML_UNCREATABLE("Made by the program")
};

// The element name differs from the class name here: QML does not see C++ namespaces, so a bare
// Controller would not tell which one is meant.
struct BackupControllerType
{
    Q_GADGET
    QML_FOREIGN(TobrinBackup::Controller)
    QML_NAMED_ELEMENT(BackupController)
    QML_UNCREATABLE("Made by the program")
};

struct FarmResourceSlotType
{
    Q_GADGET
    QML_FOREIGN(TobrinResources::FarmResourceSlot)
    QML_NAMED_ELEMENT(FarmResourceSlot)
    QML_UNCREATABLE("Made by the program")
};

struct ResourceUpdateControllerType
{
    Q_GADGET
    QML_FOREIGN(TobrinPetCore::ResourceUpdateController)
    QML_NAMED_ELEMENT(ResourceUpdateController)
    QML_UNCREATABLE("Made by the program")
};

struct SocialClientType
{
    Q_GADGET
    QML_FOREIGN(PetSocial::SocialClient)
    QML_NAMED_ELEMENT(SocialClient)
    QML_UNCREATABLE("Made by the program")
};

struct SoftwareUpdateControllerType
{
    Q_GADGET
    QML_FOREIGN(TobrinSoftware::SoftwareUpdateController)
    QML_NAMED_ELEMENT(SoftwareUpdateController)
    QML_UNCREATABLE("Made by the program")
};

struct ShortcutStoreType
{
    Q_GADGET
    QML_FOREIGN(TobrinShortcuts::ShortcutStore)
    QML_NAMED_ELEMENT(ShortcutStore)
    QML_UNCREATABLE("Made by the program")
};

// Element names share one module, so a new entry needs a name that no other type in the module
// uses.
struct ShortcutMigrationType
{
    Q_GADGET
    QML_FOREIGN(TobrinBackup::ShortcutMigration)
    QML_NAMED_ELEMENT(ShortcutMigration)
    QML_UNCREATABLE("Made by the program")
};

} // namespace TobrinUi
