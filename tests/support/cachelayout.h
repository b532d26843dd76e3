#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace TobrinTest {

class ReleaseBuilder;

// Every entry below a folder with the bytes of its files ("<dir>" for a
// folder), to show a cache or a link's target unchanged.
QMap<QString, QByteArray> treeOf(const QString &root);

// A content cache partition written by hand: release folders under
// "releases" and a "state.json" trusting the given public key.
class CacheLayout
{
public:
    CacheLayout(const QString &root, const QString &scope, const QByteArray &publicKey);

    QString root() const { return m_root; }
    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString releaseDir(const QString &releaseId) const;

    // The state object; empty pointers are written as null.
    QJsonObject state(const QString &current, const QString &previous, qint64 highest) const;
    static QByteArray compact(const QJsonObject &state);
    bool writeState(const QJsonObject &state) const;
    bool writeStateBytes(const QByteArray &bytes) const;
    QByteArray stateBytes() const;

    // Writes a release folder under "releases"; returns its release id.
    QString writeRelease(const ReleaseBuilder &release) const;
    // The root with "releases", ".readers" and a state with these pointers.
    bool create(const QString &current = QString(), const QString &previous = QString(),
                qint64 highest = 0) const;

private:
    QString m_root;
    QString m_scope;
    QByteArray m_publicKey;
};

} // namespace TobrinTest
