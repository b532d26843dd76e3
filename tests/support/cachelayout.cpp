/*
 * Lays out a content cache on disk for tests and reads it back as bytes. A state object is built
 * from release ids, turned into compact JSON and written to state.json under the root, while
 * release folders go to releases/<id>. Writing the state makes no folders, so the root has to
 * exist first, which create() sees to. The raw byte functions bypass the JSON step, so a test can
 * also store a damaged state or compare exact contents.
 */
#include "cachelayout.h"

#include "jsonfiles.h"
#include "releasebuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace TobrinTest {

QMap<QString, QByteArray> treeOf(const QString &root)
{
    // A map sorts by relative path, so two snapshots compare equal whatever order the folder was
    // walked in.
    QMap<QString, QByteArray> files;
    // Hidden brings in entries such as .readers, and System brings in dangling links. Links to
    // folders are listed but not entered, since FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(root).relativeFilePath(path),
                     QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                : QByteArray("<dir>"));
    }
    return files;
}

CacheLayout::CacheLayout(const QString &root, const QString &scope, const QByteArray &publicKey)
    : m_root(root)
    , m_scope(scope)
    , m_publicKey(publicKey)
{ }

QString CacheLayout::releaseDir(const QString &releaseId) const
{
    return path(QStringLiteral("releases/") + releaseId);
}

QJsonObject CacheLayout::state(const QString &current, const QString &previous, qint64 highest) const
{
    const auto pointer = [](const QString &id) {
        return id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
    };
    return QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("storageNamespace"), QStringLiteral("qt-release-pet-tobrin-v1")},
        {QStringLiteral("deviceScope"), m_scope},
        {QStringLiteral("trustSHA256"),
         QString::fromLatin1(QCryptographicHash::hash(m_publicKey, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("current"), pointer(current)},
        {QStringLiteral("previous"), pointer(previous)},
        {QStringLiteral("highestSequence"), highest},
    };
}

QByteArray CacheLayout::compact(const QJsonObject &state)
{
    return compactJson(state);
}

bool CacheLayout::writeState(const QJsonObject &state) const
{
    return writeStateBytes(compact(state));
}

bool CacheLayout::writeStateBytes(const QByteArray &bytes) const
{
    // Opening does not create parent folders, so this returns false when the root is missing. A
    // short write also counts as failure.
    QFile file(path(QStringLiteral("state.json")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray CacheLayout::stateBytes() const
{
    // A missing state file and an empty one both give an empty array.
    QFile file(path(QStringLiteral("state.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString CacheLayout::writeRelease(const ReleaseBuilder &release) const
{
    const QString id = release.releaseId();
    return release.writeTo(releaseDir(id)) ? id : QString();
}

bool CacheLayout::create(const QString &current, const QString &previous, qint64 highest) const
{
    // The folders come first because state.json needs its parent. mkpath() also succeeds on
    // existing folders, so a second call just replaces the state.
    return QDir().mkpath(path(QStringLiteral("releases"))) && QDir().mkpath(path(QStringLiteral(".readers")))
        && writeState(state(current, previous, highest));
}

} // namespace TobrinTest
