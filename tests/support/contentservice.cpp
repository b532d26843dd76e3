/*
 * Answers a client's requests from one release held in memory. The constructor routes the
 * listener's requests to answer(), which checks the request's form first and only then looks for
 * the release document or an asset. publish() supplies both, and the request lists are read back
 * from the listener's own log.
 */
#include "contentservice.h"

#include "releasebuilder.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TobrinTest {

ContentService::ContentService()
{
    // The handler keeps this pointer, so the service must stay at one address while it listens.
    m_http.setHandler([this](const HttpRequest &request) { return answer(request); });
}

void ContentService::publish(const ReleaseBuilder &release)
{
    m_releaseJson = release.releaseJson();
    // This replaces the whole map, so bytes planted with setAsset() must be set after publishing.
    m_assets = release.filesByDigest();
}

QStringList ContentService::requested() const
{
    QStringList paths;
    for (const HttpRequest &request : m_http.requests())
        paths.append(QString::fromUtf8(request.path.mid(1)));
    return paths;
}

QStringList ContentService::requestedAssets() const
{
    QStringList digests;
    for (const QString &path : requested()) {
        if (path.startsWith(QLatin1String("assets/")))
            digests.append(path.mid(7));
    }
    return digests;
}

HttpResponse ContentService::answer(const HttpRequest &request) const
{
    const QString path = QString::fromUtf8(request.path.mid(1));
    // The whole object is compared, so an extra key fails too. A request for /assets/ab must carry
    // clientBuild 17 and path "assets/ab".
    const QJsonObject expected{{QStringLiteral("clientBuild"), 17}, {QStringLiteral("path"), path}};
    if (request.method != "POST" || request.headers.value("content-type") != "application/json"
        || QJsonDocument::fromJson(request.body).object() != expected)
        return {400, "{\"error\":\"bad_request\"}"};
    if (path == QLatin1String("content/protected-v1.json") && !m_releaseJson.isEmpty())
        return {200, m_releaseJson};
    if (path.startsWith(QLatin1String("assets/")) && m_assets.contains(path.mid(7)))
        return {200, m_assets.value(path.mid(7)), "application/octet-stream"};
    return {404, "{\"error\":\"not_found\"}"};
}

} // namespace TobrinTest
