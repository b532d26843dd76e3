#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace TobrinTest {

struct TestCertificate;

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QByteArray> headers = {}; // extra "Name: value" lines
};

// What a path answers instead of its handler.
struct HttpFault
{
    enum Kind {
        Status,      // `status` with `body`
        Raw,         // `body` sent as the whole response, then closed
        ExactSize,   // 200 with a JSON object of exactly `size` bytes
        Endless,     // 200 whose body never ends
        Stall,       // the request is read, nothing is answered
        DropMidBody, // 200 announcing twice `body`, sending `body`, then closing
        Redirect,    // 302 to "/moved" with `body`
        Unauthorized // 401 {"error":"unauthorized"}
    };
    Kind kind = Status;
    int status = 200;
    QByteArray body;
    qint64 size = 0;
};

// A fault of the listener, all fields set.
inline HttpFault httpFault(HttpFault::Kind kind, int status = 200, qint64 size = 0)
{
    HttpFault fault;
    fault.kind = kind;
    fault.status = status;
    fault.size = size;
    return fault;
}

// An HTTP/1.1 listener on 127.0.0.1 with a free port, plain or TLS, that
// answers each request through a handler or a fault (by whole target, then by
// path) and logs every request it read in full. One request per connection.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    bool listen(quint16 port = 0);
    bool listenTls(const TestCertificate &certificate, quint16 port = 0);
    QUrl origin() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setFault(const QByteArray &path, const HttpFault &fault) { m_faults.insert(path, fault); }
    void clearFaults() { m_faults.clear(); }

    QList<HttpRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const TobrinTest::HttpRequest &request);

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpRequest &request);
    void sendEndless(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    Handler m_handler;
    QHash<QByteArray, HttpFault> m_faults;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Bytes of a complete HTTP/1.1 response that closes the connection.
QByteArray httpResponseBytes(int status, const QByteArray &body, const QByteArray &contentType,
                             const QList<QByteArray> &extraHeaders = {});

} // namespace TobrinTest
