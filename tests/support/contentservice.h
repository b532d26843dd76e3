#pragma once

#include "testing/localhttpserver.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace TobrinTest {

class ReleaseBuilder;

// A content service on 127.0.0.1: serves "/content/protected-v1.json" and
// "/assets/<sha256>" of one release, answers 400 to a request that is not a
// JSON POST naming its own path with client build 17, and logs every request.
// Faults per path come from the listener underneath.
class ContentService
{
public:
    ContentService();

    bool listen() { return m_http.listen(); }
    bool listenTls(const TestCertificate &certificate) { return m_http.listenTls(certificate); }
    QUrl origin() const { return m_http.origin(); }
    LocalHttpServer &http() { return m_http; }

    // Serves this release from now on.
    void publish(const ReleaseBuilder &release);
    // Serves other bytes under an asset's digest.
    void setAsset(const QString &sha256, const QByteArray &bytes) { m_assets.insert(sha256, bytes); }

    // Paths of the requests received, without the leading "/".
    QStringList requested() const;
    QStringList requestedAssets() const;
    void clearRequests() { m_http.clearRequests(); }

    static QString assetPath(const QString &sha256) { return QStringLiteral("/assets/") + sha256; }
    static QString releasePath() { return QStringLiteral("/content/protected-v1.json"); }

private:
    HttpResponse answer(const HttpRequest &request) const;

    LocalHttpServer m_http;
    QByteArray m_releaseJson;
    QMap<QString, QByteArray> m_assets;
};

} // namespace TobrinTest
