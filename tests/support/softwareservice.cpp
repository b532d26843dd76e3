/*
 * Answers requests from a map of item paths to bytes: the constructor hooks answer() into the HTTP
 * listener, and itemOf() pulls the decoded "path" item out of the raw target for both the lookup
 * and the request log.
 */
#include "softwareservice.h"

#include <QUrlQuery>

namespace TobrinTest {

namespace {

QString itemOf(const HttpRequest &request)
{
    const qsizetype mark = request.target.indexOf('?');
    // A target without a query yields an empty item, so it still takes its place in
    // requestedItems().
    if (mark < 0)
        return {};
    return QUrlQuery(QString::fromUtf8(request.target.mid(mark + 1)))
        .queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
}

} // namespace

SoftwareService::SoftwareService()
{
    m_http.setHandler([this](const HttpRequest &request) { return answer(request); });
}

void SoftwareService::setFault(const QString &itemPath, const HttpFault &fault)
{
    // The fault is keyed by the encoded target, path and query together, and not by the bare item
    // path.
    QUrl target;
    target.setPath(QStringLiteral("/v1/software"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), itemPath);
    target.setQuery(query);
    m_http.setFault(target.toEncoded(), fault);
}

QStringList SoftwareService::requestedItems() const
{
    QStringList items;
    for (const HttpRequest &request : m_http.requests())
        items.append(itemOf(request));
    return items;
}

HttpResponse SoftwareService::answer(const HttpRequest &request) const
{
    // Another method, another path or an unknown item keeps this 404.
    HttpResponse response{404, "{\"error\":\"not_found\"}"};
    const QString item = itemOf(request);
    if (request.method == "GET" && request.path == "/v1/software" && m_files.contains(item)) {
        response.status = 200;
        response.body = m_files.value(item);
        response.contentType = item == documentPath() ? "application/json" : "application/octet-stream";
    }
    response.headers.append("Set-Cookie: tobrin-session=test; Path=/");
    return response;
}

} // namespace TobrinTest
