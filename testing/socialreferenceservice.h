#pragma once

#include "core/clocks.h"
#include "testing/localhttpserver.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace TobrinTest {

// The social service as far as the client uses it: accounts by e-mail, an
// invitation rule for new addresses, six-digit codes, 64-hex sessions per
// device, logout, friends, messages, performances, activity endings, profile,
// device revocation, account deletion, and a sync snapshot built from all of
// it. Built on LocalHttpServer, whose faults and request log stay available
// through http().
class SocialReferenceService : public QObject
{
    Q_OBJECT
public:
    explicit SocialReferenceService(TobrinCore::WallMsClock wallClock = {}, QObject *parent = nullptr);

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
    // The profile of an account, empty when it does not exist (any more).
    QJsonObject account(const QString &email) const { return m_accounts.value(email); }

    // Records the snapshots carry; tests add what the service would hold.
    void addMessage(const QJsonObject &message) { m_messages.append(message); }
    void addPerformance(const QJsonObject &performance) { m_performances.append(performance); }
    void addActivity(const QJsonObject &activity) { m_activities.append(activity); }
    QJsonArray messages() const { return m_messages; }
    QJsonArray performances() const { return m_performances; }
    QJsonArray activities() const { return m_activities; }
    // Makes two accounts accepted friends, each accepting the other's texts and dances.
    void befriend(const QString &firstEmail, const QString &secondEmail);
    // The next account deletions answer "fresh_login_required".
    void setFreshLoginRequired(bool required) { m_freshLoginRequired = required; }

    // Changes every snapshot after it was built from the service's state.
    using SnapshotOverride = std::function<void(QJsonObject &snapshot)>;
    void setSnapshotOverride(SnapshotOverride change) { m_snapshotOverride = std::move(change); }
    QJsonObject snapshotFor(const QString &email, const QString &deviceId = {}) const;

    // Shared activities and the desktop.
    // What `toEmail` accepts from `fromEmail`: its items on the desktop, its invitations.
    void setAccepts(const QString &fromEmail, const QString &toEmail, bool desktop, bool receiveInvites);
    // Time from both sides ready to the common start.
    void setActivityStartDelay(qint64 ms) { m_activityStartDelay = ms; }
    void markInitiatorReady(const QString &activityId);
    // The message may no longer be shown (its visit ended).
    void endVisit(const QString &messageId) { m_activeVisits.remove(messageId); }

signals:
    void codeIssued(const QString &email, const QString &code);

private:
    struct Session
    {
        QString email;
        QString deviceID;
        QString deviceName;
        qint64 created = 0;
        qint64 expires = 0;
    };
    // What one side of a friendship accepts from the other.
    struct Accepts
    {
        bool receiveText = true;
        bool desktop = false;
        bool receiveActions = true;
        bool receiveInvites = false;
    };
    struct Friendship
    {
        QString requestedBy;
        bool accepted = false;
        int version = 1;
        QHash<QString, Accepts> accepts; // by account id
    };

    HttpResponse handle(const HttpRequest &request);
    HttpResponse handleAccount(const QByteArray &path, const QString &email, const QJsonObject &body);
    HttpResponse requestCode(const QJsonObject &body);
    HttpResponse verify(const QJsonObject &body);
    HttpResponse configuration(const QByteArray &path, const QString &email, const QJsonObject &body);
    HttpResponse requestFriend(const QString &me, const QJsonObject &body);
    HttpResponse changeFriend(const QString &me, const QJsonObject &body);
    HttpResponse activityPermission(const QString &me, const QJsonObject &body);
    HttpResponse sendMessage(const QString &email, const QJsonObject &body);
    HttpResponse messageReceipt(const QString &me, const QJsonObject &body);
    HttpResponse sendPerformance(const QString &email, const QJsonObject &body);
    HttpResponse performanceReceipt(const QString &me, const QJsonObject &body);
    HttpResponse endActivity(const QString &me, const QByteArray &word, const QJsonObject &body);
    HttpResponse updateProfile(const QString &email, const QJsonObject &body);
    HttpResponse revokeDevice(const QString &email, const QJsonObject &body);
    HttpResponse deleteAccount(const QString &email, const QJsonObject &body);
    struct ActivityDevices
    {
        QString initiator;
        QString recipient;
    };
    static bool isActivityCommand(const QByteArray &path);
    static QJsonArray activeIds(const QSet<QString> &active);
    QJsonObject activityView(const QJsonObject &activity, const QString &deviceId) const;
    QJsonArray activitiesFor(const QString &accountId, const QString &deviceId) const;
    HttpResponse handleDesktop(const QByteArray &path, const QString &email, const QString &deviceId,
                               const QJsonObject &body);
    HttpResponse claim(const QJsonArray &records, QSet<QString> &active, const char *idKey,
                       const char *replyKey, const QString &me, const QJsonObject &body);
    HttpResponse activityCommand(const QByteArray &word, const QString &me, const QString &deviceId,
                                 const QJsonObject &body);
    HttpResponse invite(const QString &me, const QString &deviceId, const QString &id,
                        const QJsonObject &body);
    QString bearer(const HttpRequest &request) const;
    QString emailOfId(const QString &id) const;
    static QString pairKey(const QString &first, const QString &second);
    // Whether `to` accepts what `accepts` names from `from`, as accepted friends.
    bool accepts(const QString &from, const QString &to, bool Accepts::*flag) const;
    QJsonObject friendView(const QString &me, const Friendship &friendship, const QString &peer) const;
    qint64 now() const;

    struct Challenge
    {
        QString email;
        QString code;
        QString deviceID;
        qint64 expiresAt = 0;
    };

    LocalHttpServer m_http;
    TobrinCore::WallMsClock m_wallClock;
    bool m_registrationOpen = true;
    QSet<QString> m_invites;
    QHash<QString, QJsonObject> m_accounts;     // by e-mail
    QHash<QString, Challenge> m_challenges;     // by challenge id
    QHash<QString, QString> m_lastCodes;        // by e-mail
    QHash<QString, QJsonObject> m_cloudRecords; // by e-mail
    std::function<void(const HttpRequest &)> m_beforeReply;
    QHash<QString, Session> m_sessions;       // by token
    QHash<QString, Friendship> m_friendships; // by pairKey
    QHash<QString, QStringList> m_blocked;    // account id -> blocked ids
    QJsonArray m_messages;
    QJsonArray m_performances;
    QJsonArray m_activities;
    bool m_freshLoginRequired = false;
    SnapshotOverride m_snapshotOverride;
    QHash<QString, ActivityDevices> m_activityDevices; // by activity id
    QSet<QString> m_activeVisits;
    QSet<QString> m_activePerformances;
    qint64 m_activityStartDelay = 1000;
};

// Replies of the reference service, shared by its source files.
namespace SocialReply {
HttpResponse json(int status, const QJsonObject &object);
HttpResponse failure(int status, const char *code);
} // namespace SocialReply

} // namespace TobrinTest
