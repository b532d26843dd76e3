/*
 * Builds signed release documents and the file trees that belong to them. A builder holds a map
 * from module to file name to bytes, filled from a bundle folder, with tiny stand-alone contents,
 * or file by file. The payload is computed from that map on each call, with digests and sizes, so
 * edits show up in the next document. The payload bytes are then signed and wrapped together with
 * their signature, and the same document feeds both the release id and the written folder.
 */
#include "testing/releasebuilder.h"

#include "testing/testsigner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

namespace TobrinTest {

namespace {

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Any module other than "Rooms", including one a test invents, gets the second kind; schemaOf
// splits the same way.
QString kindOf(const QString &module)
{
    return module == QLatin1String("Rooms") ? QStringLiteral("room.scene") : QStringLiteral("pet.actions");
}

int schemaOf(const QString &module)
{
    return module == QLatin1String("Rooms") ? 1 : 4;
}

using Modules = QMap<QString, QMap<QString, QByteArray>>;

Modules readModules(const QString &bundleDir)
{
    Modules all;
    for (const QString &module :
         {QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}) {
        const QDir dir(bundleDir + QLatin1Char('/') + module);
        // A module appears in the result only when at least one of its files could be read. A
        // missing folder or an unreadable file is passed over without an error.
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all[module].insert(name, file.readAll());
        }
    }
    return all;
}

// Reading a whole bundle is slow; tests build many releases from one.
Modules bundleModules(const QString &bundleDir)
{
    static QMutex mutex;
    static QHash<QString, Modules> cache;
    // Held during the read as well, so a second thread asking for the same folder waits for the
    // first result instead of reading it again.
    QMutexLocker locker(&mutex);
    // The key is the path as spelled, so two spellings of one folder are read and kept separately.
    // Changes on disk after the first read are not seen.
    if (const auto it = cache.constFind(bundleDir); it != cache.constEnd())
        return *it;
    const Modules modules = readModules(bundleDir);
    cache.insert(bundleDir, modules);
    return modules;
}

// The parent folder must exist already. An existing file is replaced, and a short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Keeps only the signer's address, so the signer must outlive this builder and its copies.
ReleaseBuilder::ReleaseBuilder(const TestSigner &signer, qint64 sequence)
    : m_signer(&signer)
    , m_sequence(sequence)
{ }

ReleaseBuilder ReleaseBuilder::fromBundle(const TestSigner &signer, const QString &bundleDir, qint64 sequence)
{
    ReleaseBuilder builder(signer, sequence);
    // This is a copy of the cached map, so later setFile and removeFile calls leave the cache as
    // it was read.
    builder.m_modules = bundleModules(bundleDir);
    return builder;
}

ReleaseBuilder ReleaseBuilder::tiny(const TestSigner &signer, qint64 sequence, const QString &tag)
{
    ReleaseBuilder builder(signer, sequence);
    for (const QString &module :
         {QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")})
        builder.setFile(module, QStringLiteral("a.bin"),
                        module.toLatin1() + '-' + QByteArray::number(sequence) + tag.toUtf8());
    return builder;
}

ReleaseBuilder &ReleaseBuilder::setSequence(qint64 sequence)
{
    // Changes only the number in the payload; file bytes made by tiny keep the sequence they were
    // built with.
    m_sequence = sequence;
    return *this;
}

ReleaseBuilder &ReleaseBuilder::setMinClientBuild(int build)
{
    m_minClientBuild = build;
    return *this;
}

ReleaseBuilder &ReleaseBuilder::setFile(const QString &module, const QString &name, const QByteArray &bytes)
{
    // An unknown module is created on the spot, which is how a test adds one.
    m_modules[module].insert(name, bytes);
    return *this;
}

ReleaseBuilder &ReleaseBuilder::removeFile(const QString &module, const QString &name)
{
    // Removing the last file leaves the module in place, and the payload then lists it with an
    // empty "files" array.
    m_modules[module].remove(name);
    return *this;
}

QStringList ReleaseBuilder::moduleIds() const
{
    return m_modules.keys();
}

QMap<QString, QByteArray> ReleaseBuilder::files(const QString &module) const
{
    return m_modules.value(module);
}

QByteArray ReleaseBuilder::file(const QString &module, const QString &name) const
{
    // An unknown module or name gives empty bytes, the same as a file that is really empty.
    return m_modules.value(module).value(name);
}

// Files with equal bytes share one entry, so the result can be smaller than the number of listed
// files.
QMap<QString, QByteArray> ReleaseBuilder::filesByDigest() const
{
    QMap<QString, QByteArray> byDigest;
    for (const auto &module : m_modules) {
        for (const QByteArray &bytes : module)
            byDigest.insert(sha256Of(bytes), bytes);
    }
    return byDigest;
}

QJsonObject ReleaseBuilder::payload() const
{
    QJsonArray modules;
    // QMap iterates in key order, so modules and files are listed alike whatever order they were
    // added in, and equal contents give equal payload bytes.
    for (auto module = m_modules.constBegin(); module != m_modules.constEnd(); ++module) {
        QJsonArray files;
        for (auto it = module->constBegin(); it != module->constEnd(); ++it)
            files.append(QJsonObject{{QStringLiteral("name"), it.key()},
                                     {QStringLiteral("sha256"), sha256Of(it.value())},
                                     {QStringLiteral("bytes"), it.value().size()}});
        modules.append(QJsonObject{{QStringLiteral("id"), module.key()},
                                   {QStringLiteral("kind"), kindOf(module.key())},
                                   {QStringLiteral("schemaVersion"), schemaOf(module.key())},
                                   {QStringLiteral("files"), files}});
    }
    return QJsonObject{{QStringLiteral("schemaVersion"), 1},
                       {QStringLiteral("sequence"), m_sequence},
                       {QStringLiteral("minClientBuild"), m_minClientBuild},
                       {QStringLiteral("modules"), modules}};
}

QByteArray ReleaseBuilder::releaseJson() const
{
    // The compact bytes are made once and passed on, so the signature covers exactly the bytes
    // that the document carries.
    return sign(QJsonDocument(payload()).toJson(QJsonDocument::Compact));
}

QByteArray ReleaseBuilder::sign(const QByteArray &payloadBytes) const
{
    return document(payloadBytes, m_signer->sign(payloadBytes));
}

// Nothing is checked here, so a test can pair a payload with a signature that does not match.
// Base64 keeps the payload byte for byte, so it can be verified without being serialized again.
QByteArray ReleaseBuilder::document(const QByteArray &payloadBytes, const QByteArray &signature)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("payload"), QString::fromLatin1(payloadBytes.toBase64())},
                           {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

QString ReleaseBuilder::releaseId() const
{
    // The digest covers the signature too, so changing the signer changes the id even when the
    // payload stays equal. Sequence 7 gives "7-" and 16 hex digits.
    return QString::number(m_sequence) + QLatin1Char('-') + sha256Of(releaseJson()).left(16);
}

// Stops at the first failure and leaves what was written so far. Files already in the directory
// that this release does not list are not removed.
bool ReleaseBuilder::writeTo(const QString &directory) const
{
    if (!QDir().mkpath(directory) || !writeFile(directory + QStringLiteral("/release.json"), releaseJson()))
        return false;
    for (auto module = m_modules.constBegin(); module != m_modules.constEnd(); ++module) {
        const QString moduleDir = directory + QLatin1Char('/') + module.key();
        if (!QDir().mkpath(moduleDir))
            return false;
        for (auto it = module->constBegin(); it != module->constEnd(); ++it) {
            if (!writeFile(moduleDir + QLatin1Char('/') + it.key(), it.value()))
                return false;
        }
    }
    return true;
}

} // namespace TobrinTest
