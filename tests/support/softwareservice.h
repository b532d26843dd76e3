#pragma once

#include "testing/localhttpserver.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

namespace TobrinTest {

// A software-update service on 127.0.0.1: GET "/v1/software" with the query
// item "path" answers the release document or an installer by name, sets a
// cookie on every answer and logs every request. Faults per item path come
// from the listener underneath.
class SoftwareService
{
public:
    SoftwareService();

    bool listen() { return m_http.listen(); }
    bool listenTls(const TestCertificate &certificate) { return m_http.listenTls(certificate); }
    QUrl origin() const { return m_http.origin(); }
    LocalHttpServer &http() { return m_http; }

    static QString documentPath() { return QStringLiteral("app/qt/windows-x64/releases-v1.json"); }
    static QString installerPath(const QString &file) { return QStringLiteral("app/qt/windows-x64/") + file; }

    void setDocument(const QByteArray &bytes) { m_files.insert(documentPath(), bytes); }
    void setInstaller(const QString &file, const QByteArray &bytes)
    {
        m_files.insert(installerPath(file), bytes);
    }
    // Answers this item path with a fault instead.
    void setFault(const QString &itemPath, const HttpFault &fault);

    QList<HttpRequest> requests() const { return m_http.requests(); }
    // The "path" items of the requests received, in order.
    QStringList requestedItems() const;

private:
    HttpResponse answer(const HttpRequest &request) const;

    LocalHttpServer m_http;
    QMap<QString, QByteArray> m_files;
};

} // namespace TobrinTest
