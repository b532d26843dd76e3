#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// The registry of store files a whole-profile backup carries. The backup
// itself knows no store format: each module binds one store file to the
// store's own codecs.
namespace TobrinBackup {

// The session's own files in the data root and the bound of every backup
// document, restore intent and previous backup.
inline constexpr QLatin1StringView kCoordinatorLockName{"backup-coordinator.lock"};
inline constexpr QLatin1StringView kPendingName{"backup-pending-v1.json"};
inline constexpr QLatin1StringView kPreviousName{"backup-previous-v1.json"};
inline constexpr qint32 kMaxDocumentBytes = 8388608;

// The local owner of the profile: two canonical identifiers and the device key.
struct Owner
{
    QString profileID;
    QString petInstanceID;
    QString device;
};

struct Module
{
    QString key;
    QString fileName;
    QString lockFileName;
    qint32 maxBytes = 0;
    bool required = false;
    std::function<bool(const QJsonObject &stored, const Owner &owner)> validateStored;
    std::function<QJsonObject(const QJsonObject &stored)> exportPortable;
    std::function<bool(const QJsonObject &payload)> validatePortable;
    std::function<QJsonObject(const QJsonObject &payload, const Owner &owner, bool copy)> importFor;
    std::function<bool(const QJsonObject &document, const Owner &owner)> validateRestored;
};

using ModuleList = QList<Module>;

// farm, preferences, shortcuts and schedule, in that order.
ModuleList coreModules();
Module scheduleModule();

// Throws the first registry violation as std::runtime_error.
void checkRegistry(const ModuleList &modules);

// A restored document never carries a roll-back record or a local binding.
bool validateRestoredFarm(const QJsonObject &document, const Owner &owner);
bool validateRestoredPreferences(const QJsonObject &document, const Owner &owner);
bool validateRestoredShortcuts(const QJsonObject &document, const Owner &owner);

// The schedule adapters.
bool validateScheduleModule(const QJsonObject &document, const Owner &owner);
QJsonObject exportScheduleModule(const QJsonObject &stored);
QJsonObject importScheduleModule(const QJsonObject &payload, const Owner &owner, bool copy);

} // namespace TobrinBackup
