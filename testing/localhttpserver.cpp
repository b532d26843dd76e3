/*
 * Answers HTTP/1.1 requests on the loopback address, over plain TCP or TLS, with replies chosen in
 * advance. Each accepted socket gets a byte buffer that grows with every read until a whole
 * request can be parsed. The buffer is then dropped, the request is logged and signalled, and the
 * answer comes from a matching fault, else from the handler, else it is a 404. Sockets are driven
 * by Qt signals, so the server needs a running event loop. One of the listen methods must succeed
 * before the origin carries a usable port.
 */
#include "testing/localhttpserver.h"

#include "testing/testcertificate.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace TobrinTest {

namespace {

// Upper bound for head and body together, 8388608 bytes. It is checked after each read and before
// parsing, so a request over it is cut off even when it is complete.
constexpr qsizetype requestLimit = 8 * 1024 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Parses a request once its head and body are complete; false while incomplete.
bool parseRequest(const QByteArray &buffer, HttpRequest &request)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Splitting at '\n' leaves a '\r' at the end of each line; the trimmed() calls below take it
    // off.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    // The path is the target up to the first '?': "/a?b=1" gives "/a", and a target without a
    // query is taken whole.
    request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                       : request.target.indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines with no colon, or with nothing before it, are skipped. A repeated header keeps its
        // last value, because insert replaces.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length counts as 0, and so does one that is not a number, so such a
    // request is complete as soon as its head is.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the length of the blank-line separator. With the head ending at 100 and a length of
    // 20, the buffer must hold at least 124 bytes.
    if (buffer.size() - headEnd - 4 < length)
        return false;
    request.body = buffer.mid(headEnd + 4, length);
    return true;
}

// A size of 100 gives 90 bytes of padding. Sizes below 10 all give the bare 10-byte object, since
// the padding cannot be negative.
QByteArray exactObject(qint64 size)
{
    // {"pad":"xxx…"} is 10 bytes around the padding.
    return "{\"pad\":\"" + QByteArray(qMax<qint64>(0, size - 10), 'x') + "\"}";
}

} // namespace

QByteArray httpResponseBytes(int status, const QByteArray &body, const QByteArray &contentType,
                             const QList<QByteArray> &extraHeaders)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    bytes += "Content-Type: " + contentType + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Each entry gets its line ending here, so it must be passed without one.
    for (const QByteArray &header : extraHeaders)
        bytes += header + "\r\n";
    bytes += "Connection: close\r\n\r\n" + body;
    return bytes;
}

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{ }

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen(quint16 port)
{
    m_server = new QTcpServer(this);
    // Connected before listening starts, so that no connection can be queued unnoticed.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::accept);
    return m_server->listen(QHostAddress::LocalHost, port);
}

bool LocalHttpServer::listenTls(const TestCertificate &certificate, quint16 port)
{
    auto *server = new QSslServer(this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate.certificate());
    tls.setPrivateKey(certificate.privateKey());
    // Clients are not asked for a certificate; only the server presents one.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(tls);
    m_server = server;
    m_tls = true;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::accept);
    return m_server->listen(QHostAddress::LocalHost, port);
}

QUrl LocalHttpServer::origin() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // With port 0 the system picks the port on listening, so the real number has to be read back
    // from the server.
    url.setPort(m_server ? m_server->serverPort() : 0);
    return url;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Moves ownership from m_server to this object, until the disconnected handler below
        // deletes the socket.
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected. No further signal is due for it,
        // so it is read at once.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void LocalHttpServer::readFrom(QTcpSocket *socket)
{
    auto buffer = m_buffers.find(socket);
    // No buffer means that the request was already answered or refused. Later bytes on the same
    // connection are ignored, which keeps it to one request.
    if (buffer == m_buffers.end())
        return;
    *buffer += socket->readAll();
    HttpRequest request;
    if (buffer->size() > requestLimit) {
        m_buffers.erase(buffer);
        socket->abort();
        return;
    }
    // Parsing starts again from the first byte on each read, into a fresh request, so a
    // half-filled one from an earlier try never leaks through.
    if (!parseRequest(*buffer, request))
        return;
    // Erased before the signal and the answer, since both run outside code or close the socket,
    // which can change m_buffers and make the iterator invalid.
    m_buffers.erase(buffer);
    m_requests.append(request);
    emit requestReceived(request);
    answer(socket, request);
}

void LocalHttpServer::answer(QTcpSocket *socket, const HttpRequest &request)
{
    // The whole target wins over the path: a fault for "/a?page=2" hits that query alone, while
    // one for "/a" covers the other queries.
    auto fault = m_faults.constFind(request.target);
    if (fault == m_faults.constEnd())
        fault = m_faults.constFind(request.path);
    if (fault == m_faults.constEnd()) {
        const HttpResponse response = m_handler ? m_handler(request)
                                                : HttpResponse{404, "{\"error\":\"not_found\"}"};
        socket->write(
            httpResponseBytes(response.status, response.body, response.contentType, response.headers));
        // Closes only after the written bytes have gone out, unlike abort().
        socket->disconnectFromHost();
        return;
    }
    switch (fault->kind) {
    case HttpFault::Status:
        socket->write(httpResponseBytes(fault->status, fault->body, "application/json"));
        break;
    case HttpFault::Raw:
        socket->write(fault->body);
        break;
    case HttpFault::ExactSize:
        socket->write(httpResponseBytes(200, exactObject(fault->size), "application/json"));
        break;
    case HttpFault::Endless:
        // This case and Stall return instead of breaking, because the disconnect after the switch
        // would end the connection they must keep open.
        return sendEndless(socket);
    case HttpFault::Stall:
        return;
    case HttpFault::DropMidBody:
        // Built by hand because httpResponseBytes announces the true size. A body of 20 bytes is
        // announced as 40, so the client sees the connection close halfway.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(fault->body.size() * 2) + "\r\nConnection: close\r\n\r\n"
                      + fault->body);
        break;
    case HttpFault::Redirect:
        socket->write(httpResponseBytes(302, fault->body, "application/json", {"Location: /moved"}));
        break;
    case HttpFault::Unauthorized:
        socket->write(httpResponseBytes(401, "{\"error\":\"unauthorized\"}", "application/json"));
        break;
    }
    socket->disconnectFromHost();
}

// Sends a head without Content-Length, so the body lasts until the connection closes, and then
// tops up the write queue whenever some of it has drained. It goes on until the client leaves.
void LocalHttpServer::sendEndless(QTcpSocket *socket)
{
    socket->write(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"pad\":\"");
    const QByteArray chunk(64 * 1024, 'x');
    auto refill = [socket, chunk] {
        // Adding a chunk only while less than 64 KiB is waiting keeps the queue below 128 KiB,
        // however slowly the client reads.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk.size())
            socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    // On a TLS socket the encrypted bytes leave separately from the plain ones, so their progress
    // triggers a refill too.
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, refill);
    refill();
}

} // namespace TobrinTest
