#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace TobrinTest {

class TestSigner;

// Signed content releases as a content service would serve them: a
// "release.json" document and the files it lists, module by module. Starts
// empty or from a built-in bundle folder (read once per program).
class ReleaseBuilder
{
public:
    explicit ReleaseBuilder(const TestSigner &signer, qint64 sequence = 1);

    // The three modules of the bundle folder, as a valid release.
    static ReleaseBuilder fromBundle(const TestSigner &signer, const QString &bundleDir, qint64 sequence = 1);
    // One small file per module: passes the document and tree checks, not
    // the module validators. Distinct per sequence and tag.
    static ReleaseBuilder tiny(const TestSigner &signer, qint64 sequence, const QString &tag = QString());

    ReleaseBuilder &setSequence(qint64 sequence);
    ReleaseBuilder &setMinClientBuild(int build);
    // Adds or swaps one listed file.
    ReleaseBuilder &setFile(const QString &module, const QString &name, const QByteArray &bytes);
    ReleaseBuilder &removeFile(const QString &module, const QString &name);

    qint64 sequence() const { return m_sequence; }
    QStringList moduleIds() const;
    QMap<QString, QByteArray> files(const QString &module) const;
    QByteArray file(const QString &module, const QString &name) const;
    // Every listed file by its SHA-256, as the service's "assets/" paths serve them.
    QMap<QString, QByteArray> filesByDigest() const;

    QJsonObject payload() const;
    QByteArray releaseJson() const;
    // "release.json" for any payload: signed, or with the signature given.
    QByteArray sign(const QByteArray &payloadBytes) const;
    static QByteArray document(const QByteArray &payloadBytes, const QByteArray &signature);
    // "<sequence>-<first 16 hex digits of the document's SHA-256>".
    QString releaseId() const;

    // Writes release.json and one folder per module into directory (made as needed).
    bool writeTo(const QString &directory) const;

private:
    const TestSigner *m_signer;
    qint64 m_sequence;
    int m_minClientBuild = 10;
    QMap<QString, QMap<QString, QByteArray>> m_modules;
};

} // namespace TobrinTest
