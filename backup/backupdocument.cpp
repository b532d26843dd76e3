/*
 * Builds, parses and checks backup documents as JSON objects. parseCanonicalObject() accepts only
 * bytes that compactBytes() would write again unchanged, and validateBackupDocument() tests an
 * object's fields and identity before its modules, which are judged by the caller's module list.
 * Refusals go through TobrinCore::fail with a short reason.
 */
#include "backup/backupdocument.h"

#include "core/filesafety.h"
#include "core/clocks.h"
#include "core/fail.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

namespace TobrinBackup {

namespace {

using TobrinCore::isCanonicalUuid;

// The result points into the caller's list and is valid only as long as that list is unchanged;
// null means the key is unknown.
const Module *findModule(const ModuleList &modules, const QString &key)
{
    for (const Module &m : modules) {
        if (m.key == key)
            return &m;
    }
    return nullptr;
}

bool identityValid(const QJsonObject &d)
{
    // QJsonValue comparison includes the type, so a version stored as the string "1" does not
    // equal the number 1 and is refused.
    return d.value(QLatin1String("format")) == QJsonValue(QStringLiteral("pet-tobrin.local-backup"))
        && d.value(QLatin1String("version")) == QJsonValue(1)
        && d.value(QLatin1String("product")) == QJsonValue(QStringLiteral("pet-tobrin"))
        && d.value(QLatin1String("scope")) == QJsonValue(QStringLiteral("guest-local"))
        && isCanonicalUuid(d.value(QLatin1String("id")).toString())
        && isCanonicalUuid(d.value(QLatin1String("profileID")).toString())
        && isCanonicalUuid(d.value(QLatin1String("petInstanceID")).toString())
        && TobrinCore::jsonIntegerInRange(d.value(QLatin1String("createdAt")), 1,
                                          TobrinCore::kLatestInstantMs)
        && d.value(QLatin1String("modules")).isObject();
}

} // namespace

// QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever order they were
// filled in.
QByteArray compactBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject parseCanonicalObject(const QByteArray &bytes)
{
    // The size is tested before parsing, which bounds the work spent on a huge input.
    if (bytes.isEmpty() || bytes.size() > kMaxDocumentBytes)
        TobrinCore::fail("empty or oversized document");
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
    // Writing the object again exposes any other spelling: {"a": 1} parses, but comes back as
    // {"a":1} without the space and is refused. Unsorted or repeated keys fail the same way.
    if (error.error != QJsonParseError::NoError || !parsed.isObject()
        || compactBytes(parsed.object()) != bytes)
        TobrinCore::fail("invalid or noncanonical document");
    return parsed.object();
}

void checkOwner(const Owner &owner)
{
    if (!isCanonicalUuid(owner.profileID) || !isCanonicalUuid(owner.petInstanceID) || owner.device.isEmpty()
        || owner.device.size() > 256 || owner.device.contains(QChar(u'\0')))
        TobrinCore::fail("invalid local owner");
}

// Each call makes a new id and timestamp, so two documents with the same modules still differ in
// bytes. Owner and modules go in as given, without a check here.
QJsonObject buildBackupDocument(const Owner &owner, const QJsonObject &modules)
{
    return {{QStringLiteral("format"), QStringLiteral("pet-tobrin.local-backup")},
            {QStringLiteral("version"), 1},
            {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("createdAt"), QDateTime::currentMSecsSinceEpoch()},
            {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
            {QStringLiteral("scope"), QStringLiteral("guest-local")},
            {QStringLiteral("profileID"), owner.profileID},
            {QStringLiteral("petInstanceID"), owner.petInstanceID},
            {QStringLiteral("modules"), modules}};
}

void validateBackupDocument(const QJsonObject &document, const ModuleList &modules)
{
    if (!TobrinCore::hasExactKeys(document,
                                  {u"format", u"version", u"id", u"createdAt", u"product", u"scope",
                                   u"profileID", u"petInstanceID", u"modules"}))
        TobrinCore::fail(kFieldsRefused);
    if (!identityValid(document))
        TobrinCore::fail("backup identity or version invalid");
    const QJsonObject carried = document.value(QLatin1String("modules")).toObject();
    // A module the list does not know fails the whole document instead of being skipped, so no
    // data is dropped silently.
    for (auto it = carried.begin(); it != carried.end(); ++it) {
        const Module *m = findModule(modules, it.key());
        if (!m || !it.value().isObject() || !m->validatePortable(it.value().toObject()))
            TobrinCore::fail("unsupported or invalid backup module");
    }
    // The loop above sees only modules that are present; this one finds required ones that are
    // absent. Optional modules may be missing.
    for (const Module &m : modules) {
        if (m.required && !carried.contains(m.key))
            TobrinCore::fail("required backup module missing");
    }
    // Measured on the compact form against the limit parseCanonicalObject() uses, so a document of
    // exactly kMaxDocumentBytes passes both.
    if (compactBytes(document).size() > kMaxDocumentBytes)
        TobrinCore::fail("backup exceeds size limit");
}

} // namespace TobrinBackup
