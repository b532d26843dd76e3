#pragma once

#include "localhttpserver.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace TobrinTest {

// Just enough of the social service for the client to sign in against: accounts
// by e-mail, an invitation rule for new addresses, six-digit codes, 64-hex
// sessions, logout and an empty sync. Built on LocalHttpServer, whose faults
// and request log stay available through http().
class SocialReferenceService : public QObject
{
    Q_OBJECT
public:
    explicit SocialReferenceService(std::function<qint64()> wallClock = {}, QObject *parent = nullptr);

    LocalHttpServer &http() { return m_http; }
    const LocalHttpServer &http() const { return m_http; }
    bool listen(quint16 port = 0) { return m_http.listen(port); }
    bool listenTls(const TestCertificate &certificate, quint16 port = 0)
    {
        return m_http.listenTls(certificate, port);
    }
    QUrl origin() const { return m_http.origin(); }

    // New addresses need one of these invitations while registration is closed.
    void setRegistrationOpen(bool open) { m_registrationOpen = open; }
    void addInvite(const QString &invite) { m_invites.insert(invite); }
    // Registers an account without a sign-in; returns its profile.
    QJsonObject addAccount(const QString &email, const QString &name = {});

    // Runs before each request is answered (the test may move its clocks there).
    void setBeforeReply(std::function<void(const HttpRequest &)> hook) { m_beforeReply = std::move(hook); }

    // The account's cloud configuration record; empty when it has none.
    QJsonObject cloudRecord(const QString &email) const { return m_cloudRecords.value(email); }
    // Stores a configuration as another device would; returns the record.
    QJsonObject putCloudRecord(const QString &email, const QJsonObject &configuration);

    QString lastCode(const QString &email) const { return m_lastCodes.value(email); }
    bool sessionAlive(const QString &token) const { return m_sessions.contains(token); }
    int sessionCount() const { return int(m_sessions.size()); }

signals:
    void codeIssued(const QString &email, const QString &code);

private:
    HttpResponse handle(const HttpRequest &request);
    HttpResponse requestCode(const QJsonObject &body);
    HttpResponse verify(const QJsonObject &body);
    HttpResponse configuration(const HttpRequest &request, const QJsonObject &body);
    QString bearer(const HttpRequest &request) const;
    qint64 now() const;

    struct Challenge
    {
        QString email;
        QString code;
        QString deviceID;
        qint64 expiresAt = 0;
    };

    LocalHttpServer m_http;
    std::function<qint64()> m_wallClock;
    bool m_registrationOpen = true;
    QSet<QString> m_invites;
    QHash<QString, QJsonObject> m_accounts; // by e-mail
    QHash<QString, Challenge> m_challenges; // by challenge id
    QHash<QString, QString> m_lastCodes;    // by e-mail
    QHash<QString, QString> m_sessions;     // token -> e-mail
    QHash<QString, QJsonObject> m_cloudRecords; // by e-mail
    std::function<void(const HttpRequest &)> m_beforeReply;
};

} // namespace TobrinTest
