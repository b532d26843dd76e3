/*
 * Binds store files to their stores' own codecs and checks such a registry before a session relies
 * on it. A module's functions form a round trip: a stored document is validated for its owner and
 * exported to a payload, which is checked in turn; a restore builds a new document for the
 * receiving owner, which then has to pass the restored check. The functions here open no files
 * themselves; that is left to the session and the recovery.
 */
#include "backup/backupmodule.h"

#include "shortcuts/shortcutdocument.h"
#include "core/storefiles.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"
#include "core/fail.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

namespace TobrinBackup {

namespace {

// A missing key gives an undefined value and fails, as null or an array would; only a present {}
// passes.
bool emptyObjectMember(const QJsonObject &document, const QString &key)
{
    const QJsonValue value = document.value(key);
    return value.isObject() && value.toObject().isEmpty();
}

bool codecsSet(const Module &m)
{
    // A std::function left empty converts to false. Found here, it refuses the registry at once;
    // later, calling it would throw in the middle of an export or restore.
    return m.validateStored && m.exportPortable && m.validatePortable && m.importFor && m.validateRestored;
}

bool validFileName(const QString &name)
{
    // One to 80 characters with no slash, so a name joined to the data root stays directly inside
    // it. \z, unlike $, admits no trailing newline. "a..b" matches the pattern and is refused by
    // the test for two dots.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9][a-z0-9.-]{0,79}\\z"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

Module farmModule()
{
    Module m;
    m.key = QStringLiteral("farm");
    m.fileName = TobrinCore::kFarmFile.documentName();
    m.lockFileName = TobrinCore::kFarmFile.lockName();
    m.maxBytes = TobrinCore::kFarmFile.maxBytes;
    // A required file is read without asking whether it exists, so a missing one fails the export
    // instead of being left out.
    m.required = true;
    m.validateStored = [](const QJsonObject &d, const Owner &o) {
        return TobrinStores::validateFarmDocument(d, o.profileID, o.petInstanceID);
    };
    m.exportPortable = &TobrinStores::exportPortableFarm;
    m.validatePortable = &TobrinStores::validatePortableFarm;
    m.importFor = [](const QJsonObject &p, const Owner &o, bool) {
        return TobrinStores::buildFarmDocument(p, o.profileID, o.petInstanceID);
    };
    m.validateRestored = &validateRestoredFarm;
    return m;
}

Module preferencesModule()
{
    Module m;
    m.key = QStringLiteral("preferences");
    m.fileName = TobrinCore::kLocalToolsFile.documentName();
    m.lockFileName = TobrinCore::kLocalToolsFile.lockName();
    m.maxBytes = TobrinCore::kLocalToolsFile.maxBytes;
    m.required = true;
    m.validateStored = [](const QJsonObject &d, const Owner &o) {
        return TobrinStores::validateLocalToolsDocument(d, o.profileID, o.petInstanceID);
    };
    m.exportPortable = &TobrinStores::exportPortablePreferences;
    m.validatePortable = &TobrinStores::validatePortablePreferences;
    m.importFor = [](const QJsonObject &p, const Owner &o, bool) {
        return TobrinStores::buildLocalToolsDocument(p, o.profileID, o.petInstanceID);
    };
    m.validateRestored = &validateRestoredPreferences;
    return m;
}

Module shortcutsModule()
{
    Module m;
    m.key = QStringLiteral("shortcuts");
    m.fileName = TobrinShortcuts::kShortcutFile.documentName();
    m.lockFileName = TobrinShortcuts::kShortcutFile.lockName();
    m.maxBytes = TobrinShortcuts::kShortcutFile.maxBytes;
    m.required = true;
    m.validateStored = [](const QJsonObject &d, const Owner &o) {
        return TobrinShortcuts::validateShortcutDocument(d, o.profileID, o.petInstanceID, o.device);
    };
    m.exportPortable = &TobrinShortcuts::exportPortableShortcuts;
    m.validatePortable = &TobrinShortcuts::validatePortableShortcuts;
    m.importFor = [](const QJsonObject &p, const Owner &o, bool copy) {
        return TobrinShortcuts::buildShortcutDocument(p, o.profileID, o.petInstanceID, o.device, copy);
    };
    m.validateRestored = &validateRestoredShortcuts;
    return m;
}

} // namespace

// The schedule is optional: without its file an export skips it. One function serves as stored and
// restored check, so when a backup carries no schedule, the current one can enter the restore
// intent unchanged.
Module scheduleModule()
{
    Module m;
    m.key = QStringLiteral("schedule");
    m.fileName = TobrinCore::kScheduleFile.documentName();
    m.lockFileName = TobrinCore::kScheduleFile.lockName();
    m.maxBytes = TobrinCore::kScheduleFile.maxBytes;
    m.required = false;
    m.validateStored = &validateScheduleModule;
    m.exportPortable = &exportScheduleModule;
    m.validatePortable = &TobrinStores::validatePortableSchedule;
    m.importFor = &importScheduleModule;
    m.validateRestored = &validateScheduleModule;
    return m;
}

ModuleList coreModules()
{
    return {farmModule(), preferencesModule(), shortcutsModule(), scheduleModule()};
}

void checkRegistry(const ModuleList &modules)
{
    if (modules.isEmpty() || modules.size() > 8)
        TobrinCore::fail("module count invalid");
    static const QRegularExpression keyPattern(QStringLiteral("\\A[a-z][a-z0-9-]{0,39}\\z"));
    QSet<QString> keys;
    // Seeded with the session's own files, so no module can claim the coordinator lock, the intent
    // or the previous backup as its store.
    QSet<QString> names{kCoordinatorLockName, kPendingName, kPreviousName};
    for (const Module &m : modules) {
        if (!keyPattern.match(m.key).hasMatch() || keys.contains(m.key))
            TobrinCore::fail("module key invalid");
        keys.insert(m.key);
        if (!validFileName(m.fileName) || !validFileName(m.lockFileName))
            TobrinCore::fail("module filename invalid");
        // Names are compared within the module and with those of earlier modules: a second module
        // whose lock is the first one's store file is refused. maxBytes may be 1 up to and
        // including 8388608.
        if (m.fileName == m.lockFileName || names.contains(m.fileName) || names.contains(m.lockFileName)
            || m.maxBytes < 1 || m.maxBytes > kMaxDocumentBytes || !codecsSet(m))
            TobrinCore::fail("module codec invalid");
        names.insert(m.fileName);
        names.insert(m.lockFileName);
    }
    // The schedule is not demanded; the session instead refuses to export when a schedule file
    // lies in the root without a module for it.
    for (const char *core : {"farm", "preferences", "shortcuts"}) {
        if (!keys.contains(QLatin1String(core)))
            TobrinCore::fail("core module missing");
    }
}

bool validateRestoredFarm(const QJsonObject &document, const Owner &owner)
{
    // The comparison includes the JSON type, so a version stored as the string "2" fails like a
    // missing one.
    return TobrinStores::validateFarmDocument(document, owner.profileID, owner.petInstanceID)
        && document.value(QLatin1String("schemaVersion")) == QJsonValue(2)
        && emptyObjectMember(document, QStringLiteral("adoption"));
}

bool validateRestoredPreferences(const QJsonObject &document, const Owner &owner)
{
    return TobrinStores::validateLocalToolsDocument(document, owner.profileID, owner.petInstanceID)
        && document.value(QLatin1String("schemaVersion")) == QJsonValue(2)
        && emptyObjectMember(document, QStringLiteral("beforePreferenceImport"));
}

bool validateRestoredShortcuts(const QJsonObject &document, const Owner &owner)
{
    if (!TobrinShortcuts::validateShortcutDocument(document, owner.profileID, owner.petInstanceID,
                                                   owner.device))
        return false;
    const QJsonArray items = document.value(QLatin1String("items")).toArray();
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        // toArray and toObject turn wrong types into empty values, so an absent binding passes
        // here; the shape of the document rests on the store's check above, which has to come
        // first.
        if (!item.value(QLatin1String("binding")).toObject().isEmpty())
            return false;
        if (item.value(QLatin1String("kind")).toString() != QLatin1String("website")
            && !item.value(QLatin1String("target")).toString().isEmpty())
            return false;
    }
    return true;
}

bool validateScheduleModule(const QJsonObject &document, const Owner &owner)
{
    return TobrinStores::validateScheduleDocument(document, owner.profileID, owner.petInstanceID);
}

// Carries over the plan alone, under a schemaVersion of 1 that belongs to the payload; the stored
// document's other members stay behind.
QJsonObject exportScheduleModule(const QJsonObject &stored)
{
    return {{QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("plan"), stored.value(QLatin1String("plan"))}};
}

QJsonObject importScheduleModule(const QJsonObject &payload, const Owner &owner, bool)
{
    return TobrinStores::buildScheduleDocument(payload, owner.profileID, owner.petInstanceID);
}

} // namespace TobrinBackup
