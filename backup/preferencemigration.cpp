/*
 * Takes eight preferences from an old configuration file into the local tools store in two steps,
 * preview and confirm. A preview reads the bytes, parses them and keeps the settings, the reader
 * and a digest of the bytes as pending state, tied to the current settings revision. confirm takes
 * that state once, reads the source again and adopts only if digest, revision and time window
 * still hold. Going back to the earlier values uses the same preview and confirm, but without a
 * source file.
 */
#include "backup/preferencemigration.h"

#include "backup/importsupport.h"
#include "backup/legacyconfiguration.h"
#include "core/fail.h"
#include "core/filesafety.h"
#include "stores/localtools.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace TobrinBackup {

using TobrinCore::hasExactKeys;
using namespace Legacy;

namespace {

// These bound arrays that are only counted for the summary. They are wider than the 200 and 20 of
// the shortcut conversion because nothing of the shortcuts is adopted here.
constexpr qsizetype maxShortcuts = 2000;
constexpr qsizetype maxGroups = 200;
constexpr qsizetype maxSourceUnits = 256;

// JSON 1 and 1.0 both pass, while "1" and true are refused by the type test.
bool isNumberOne(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == 1;
}

bool isUuidText(const QJsonValue &value)
{
    return value.isString() && TobrinCore::isNonNilUuid(value.toString());
}

// The key list only shuts out unknown keys. Format, version, id and creation time are still
// mandatory, because a missing one reads as undefined and fails its value check.
bool checkPackage(const QJsonObject &package)
{
    return hasExactKeys(package, {},
                        {u"format", u"version", u"id", u"createdAt", u"purpose", u"backup", u"portable"})
        && package.value(QLatin1String("format")) == QJsonValue(QStringLiteral("pet-tobrin.configuration"))
        && isNumberOne(package.value(QLatin1String("version")))
        && isUuidText(package.value(QLatin1String("id")))
        && isPackageTime(package.value(QLatin1String("createdAt")));
}

bool boundedArray(const QJsonValue &value, qsizetype maximum)
{
    return value.isArray() && value.toArray().size() <= maximum;
}

QString shortcutSummary(const QJsonValue &items, const QJsonValue &groups)
{
    return QStringLiteral("快捷方式 %1 项、分组 %2 组")
        .arg(items.toArray().size())
        .arg(groups.toArray().size());
}

// The share payload's other parts; fails with the user's text on refusal.
void readShareParts(const QJsonObject &portable, QStringList *excluded)
{
    if (!hasExactKeys(portable, {}, {u"preferences", u"schedule", u"shortcuts"})) {
        TobrinCore::fail("分享配置含未知字段，请使用受支持的旧版本配置。");
    }
    if (portable.contains(QLatin1String("schedule"))) {
        if (!portable.value(QLatin1String("schedule")).isObject()) {
            TobrinCore::fail("作息片段格式无效。");
        }
        excluded->append(QStringLiteral("作息"));
    }
    if (portable.contains(QLatin1String("shortcuts"))) {
        const QJsonValue value = portable.value(QLatin1String("shortcuts"));
        const QJsonObject shortcuts = value.toObject();
        // toObject gives an empty object for any other type, so the type needs its own test. Both
        // arrays must be there, since an absent one is not an array.
        if (!value.isObject() || !hasExactKeys(shortcuts, {}, {u"items", u"groups"})
            || !boundedArray(shortcuts.value(QLatin1String("items")), maxShortcuts)
            || !boundedArray(shortcuts.value(QLatin1String("groups")), maxGroups)) {
            TobrinCore::fail("快捷方式片段格式无效。");
        }
        excluded->append(shortcutSummary(shortcuts.value(QLatin1String("items")),
                                         shortcuts.value(QLatin1String("groups"))));
    }
}

// The keys are passed as optional, yet the value checks make six of them mandatory; "preferences"
// is left to readPreferences, which has its own message for it.
void readLocalParts(const QJsonObject &c, QStringList *excluded)
{
    if (!hasExactKeys(
            c, {},
            {u"schemaVersion", u"revision", u"preferences", u"device", u"schedule", u"shortcuts", u"groups"})
        || !isNumberOne(c.value(QLatin1String("schemaVersion")))
        || !isUuidText(c.value(QLatin1String("revision"))) || !c.value(QLatin1String("device")).isObject()
        || !c.value(QLatin1String("schedule")).isObject()
        || !boundedArray(c.value(QLatin1String("shortcuts")), maxShortcuts)
        || !boundedArray(c.value(QLatin1String("groups")), maxGroups)) {
        TobrinCore::fail("仅支持旧 schema 1 本机配置；结构或版本不受支持。");
    }
    *excluded = {QStringLiteral("设备位置与布局（含小屋）"), QStringLiteral("作息"),
                 shortcutSummary(c.value(QLatin1String("shortcuts")), c.value(QLatin1String("groups")))};
}

// The eight preferences of an old file; fails with the user's text on refusal.
QJsonObject readPreferences(const QByteArray &bytes, QString *format, QString *excluded)
{
    if (bytes.isEmpty() || bytes.size() > maxConfigurationBytes)
        TobrinCore::fail("配置文件为空或超过 8 MiB。");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        TobrinCore::fail("配置不是有效的 JSON 对象。");
    QString label = QStringLiteral("旧本机配置");
    QStringList parts;
    QJsonObject source = document.object();
    bool share = false;
    // The "format" key separates a package from a bare configuration. A bare one cannot contain
    // it, as readLocalParts would refuse the key.
    if (source.contains(QLatin1String("format"))) {
        const QJsonObject package = source;
        if (!checkPackage(package))
            TobrinCore::fail("配置包格式、版本或元数据不受支持。");
        const QString purpose = package.value(QLatin1String("purpose")).toString();
        const bool hasBackup = package.contains(QLatin1String("backup"));
        const bool hasPortable = package.contains(QLatin1String("portable"));
        // Purpose and content must agree, and the other content key must not exist at all, not
        // even as null. A package with both "backup" and "portable" is therefore refused.
        if (purpose == QLatin1String("backup") && package.value(QLatin1String("backup")).isObject()
            && !hasPortable) {
            source = package.value(QLatin1String("backup")).toObject();
            label = QStringLiteral("旧个人备份");
        } else if (purpose == QLatin1String("share") && package.value(QLatin1String("portable")).isObject()
                   && !hasBackup) {
            source = package.value(QLatin1String("portable")).toObject();
            label = QStringLiteral("旧分享配置");
            share = true;
        } else {
            TobrinCore::fail("配置包用途与内容不一致。");
        }
    }
    // A personal backup wraps a whole local configuration, so it goes through the same checks as a
    // bare one.
    if (share)
        readShareParts(source, &parts);
    else
        readLocalParts(source, &parts);
    const QJsonValue preferencesValue = source.value(QLatin1String("preferences"));
    if (!preferencesValue.isObject())
        TobrinCore::fail("文件没有可采用的陪伴偏好；本入口不恢复其它资料。");
    QJsonObject preferences = preferencesValue.toObject();
    // Nine keys are the eight preferences plus "petScale", which is checked from 0.75 to 1.4
    // inclusive and then removed. normalizeSettings judges the remaining eight.
    if (preferences.size() != 9
        || !isFiniteNumberWithin(preferences.value(QLatin1String("petScale")), 0.75, 1.4))
        TobrinCore::fail("旧陪伴偏好字段或桌宠缩放值无效。");
    preferences.remove(QLatin1String("petScale"));
    if (!TobrinStores::normalizeSettings(preferences))
        TobrinCore::fail("旧陪伴偏好含未知字段、错误类型或不受支持的值。");
    // The scale was just dropped, so it leads the list. A local file with 3 shortcuts and 1 group
    // gives "桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 3 项、分组 1 组".
    parts.prepend(QStringLiteral("桌宠缩放"));
    *format = label;
    *excluded = parts.join(QStringLiteral("；"));
    return preferences;
}

} // namespace

QJsonObject PreferenceMigration::parseLegacyPreferences(const QByteArray &bytes, QString *format,
                                                        QString *excluded, QString *error)
{
    return readOrRefuse(error, [&] { return readPreferences(bytes, format, excluded); });
}

// The error must not be null, and it is left alone on success, so callers pass in an empty one.
QByteArray PreferenceMigration::readConfigurationFile(const QString &path, QString *error)
{
    QByteArray bytes;
    switch (Import::readRegularFile(path, maxConfigurationBytes, true, &bytes)) {
    case Import::ReadOutcome::Read:
        return bytes;
    case Import::ReadOutcome::Failed:
        *error = QStringLiteral("配置文件读取失败，未采用。");
        return {};
    case Import::ReadOutcome::Refused:
        break;
    }
    *error = QStringLiteral("请选择 8 MiB 内的普通豆团配置 JSON 文件。");
    return {};
}

// With the excluded end, a confirm still counts 119999 ms after the preview opened but not at
// 120000.
PreferenceMigration::PreferenceMigration(TobrinStores::LocalTools *tools, Clock clock, QObject *parent)
    : PreviewedImport(std::move(clock), End::Excluded, parent)
    , m_tools(tools)
{
    m_notifier.start();
}

QString PreferenceMigration::settingsRevision() const
{
    return m_tools ? m_tools->settingsRevision() : QString();
}

// A true result also means m_tools is set, which lets the code after it use the pointer without
// another test.
bool PreferenceMigration::ready() const
{
    return m_tools && m_tools->readyForChanges();
}

// Called by cancel, so no settings, digest or reader outlive the preview they belong to.
void PreferenceMigration::dropPending()
{
    m_pendingSettings = {};
    m_sourceDigest.clear();
    m_sourceReader = nullptr;
}

bool PreferenceMigration::previewNative()
{
    cancel();
    return rejectWith(QStringLiteral("此平台请显式选择旧豆团配置文件。"));
}

bool PreferenceMigration::chooseFile()
{
    cancel();
    // Taken after this method's own cancel, so a different value later means that another
    // operation cancelled while the dialog was open.
    const qint64 generation = this->generation();
    QPointer<PreferenceMigration> guard(this);
    const QString path = Import::chooseJsonFile(QStringLiteral("选择旧豆团配置或备份"));
    // The guard comes first because this object may be gone once the dialog returns, and reading
    // the generation would then touch a dead object.
    if (!guard || generation != this->generation() || path.isEmpty())
        return false;
    // The path is captured by value, since confirm runs the reader again long after this method
    // has returned.
    const Reader reader = [path](QString *error) { return readConfigurationFile(path, error); };
    return previewPreferences(reader, QFileInfo(path).fileName());
}

bool PreferenceMigration::previewPreferences(Reader reader, const QString &sourceName)
{
    cancel();
    if (!ready() || !reader)
        return rejectWith(QStringLiteral("请先结束呼吸练习，并确保本地设置可用。"));
    // Noted before the read, so that a change of settings during it shows up in the comparison
    // below.
    const QString revision = settingsRevision();
    QString error;
    const QByteArray bytes = reader(&error);
    QString format;
    QString excluded;
    const QJsonObject settings = parseLegacyPreferences(bytes, &format, &excluded, &error);
    if (settings.isEmpty())
        return rejectWith(error);
    if (settingsRevision() != revision || !ready())
        return rejectWith(QStringLiteral("读取期间当前设置已变化，请重新预览。"));
    m_sourceDigest = TobrinCore::sha256(bytes);
    m_pendingSettings = settings;
    m_sourceReader = std::move(reader);
    // The window opens only after reading and parsing, so a slow read does not use up the time for
    // confirming.
    openWindow(now());
    m_preview = QVariantMap{
        {QStringLiteral("kind"), QStringLiteral("adopt")},
        {QStringLiteral("id"), newPreviewId()},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("source"), Import::cutText(sourceName, maxSourceUnits)},
        {QStringLiteral("format"), format},
        {QStringLiteral("excluded"), excluded},
        {QStringLiteral("settings"), settings.toVariantMap()},
        {QStringLiteral("replacesRollback"), m_tools->canRestoreSettings()},
    };
    m_message = QStringLiteral("仅预览 8 项陪伴偏好；未支持的部分不会采用。");
    publishChanges();
    return true;
}

bool PreferenceMigration::prepareRestore()
{
    cancel();
    bool result = false;
    // No settings or digest are kept for this kind; the revision alone ties the preview to the
    // values it would replace.
    if (ready() && m_tools->canRestoreSettings()) {
        m_preview = QVariantMap{{QStringLiteral("kind"), QStringLiteral("restore")},
                                {QStringLiteral("id"), newPreviewId()},
                                {QStringLiteral("revision"), settingsRevision()}};
        openWindow(now());
        result = true;
    } else {
        m_message = QStringLiteral("没有可切回的偏好，或呼吸练习尚未结束。");
    }
    publishChanges();
    return result;
}

bool PreferenceMigration::confirm(const QString &id)
{
    // Everything is copied before cancel, which clears the members. A preview thus serves one
    // confirm only: even a wrong id uses it up.
    const QVariantMap preview = m_preview;
    const Reader reader = m_sourceReader;
    const QByteArray digest = m_sourceDigest;
    const QJsonObject settings = m_pendingSettings;
    const Window window = this->window();
    cancel();
    const QString revision = preview.value(QStringLiteral("revision")).toString();
    // The empty id is refused separately, because without a preview the stored id is empty too and
    // would compare equal.
    if (id.isEmpty() || id != preview.value(QStringLiteral("id")).toString() || !within(window)
        || revision != settingsRevision() || !ready())
        return rejectWith(QStringLiteral("预览已过期、设置已变化或正在呼吸练习，请重新预览。"));
    const QString kind = preview.value(QStringLiteral("kind")).toString();
    bool result = false;
    if (kind == QLatin1String("restore")) {
        result = m_tools->restorePreferences(revision);
    } else if (kind == QLatin1String("adopt") && reader) {
        QString error;
        const QByteArray bytes = reader(&error);
        // The settings parsed for the preview may be adopted only if the source still has the same
        // bytes. Window and revision are tested again because the read takes time.
        if (!error.isEmpty() || TobrinCore::sha256(bytes) != digest || !within(window)
            || revision != settingsRevision())
            return rejectWith(QStringLiteral("旧源或当前设置已变化、读取失败或预览过期，未采用。"));
        // The store receives the digest as hexadecimal text and the revision the user's preview
        // was based on.
        result = m_tools->adoptPreferences(settings, QString::fromLatin1(digest.toHex()), revision);
    }
    // On failure the store's own error text takes precedence over the general message.
    if (result)
        m_message = kind == QLatin1String("restore")
            ? QStringLiteral("已切回采用前的 8 项陪伴偏好。")
            : QStringLiteral("已采用 8 项陪伴偏好；其它旧资料未采用，原文件保留。");
    else if (m_tools && !m_tools->error().isEmpty())
        m_message = m_tools->error();
    else
        m_message = QStringLiteral("操作未提交，原设置已保留。");
    publishChanges();
    return result;
}

} // namespace TobrinBackup
