/*
 * Gives QML one object for the owner's online account: properties to read, slots to call and
 * signals that tell when something changed. The work is done by parts held in State, behind the
 * pointer d; each shown part keeps a reference back to State, where the session, profile and
 * status line are shared. A call from QML changes that shared state or queues an operation, and
 * State::emitChanged then sends the notify signals of the properties that differ. Results
 * therefore come back through properties and signals, while the few bool results answer at once.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace PetSocial {

// A forward declaration is enough, because this header names the type only inside std::shared_ptr.
class CredentialStore;
// Defined in socialclient_p.h, so code that includes just this header can name the type but cannot
// create one.
struct SocialClientSeam;

// The optional online account of the pet's owner, published to QML as
// `socialSession`. Never throws: every outcome is the `status` text.
class SocialClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap profile READ profile NOTIFY profileChanged)
    Q_PROPERTY(QVariantList friends READ friends NOTIFY friendsChanged)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QVariantList performances READ performances NOTIFY performancesChanged)
    Q_PROPERTY(QVariantList activities READ activities NOTIFY activitiesChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList operations READ operations NOTIFY operationsChanged)
    Q_PROPERTY(QStringList blocked READ blocked NOTIFY blockedChanged)
    Q_PROPERTY(QString ownerId READ ownerId NOTIFY ownerIdChanged)
    Q_PROPERTY(QString petId READ petId NOTIFY petIdChanged)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString generation READ generation NOTIFY generationChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool restoringCredentials READ restoringCredentials NOTIFY restoringCredentialsChanged)
    Q_PROPERTY(QString credentialError READ credentialError NOTIFY credentialErrorChanged)
    Q_PROPERTY(bool configured READ configured CONSTANT)
    Q_PROPERTY(bool doNotDisturb READ doNotDisturb WRITE setDoNotDisturb NOTIFY doNotDisturbChanged)
    Q_PROPERTY(bool registrationInviteRequired READ registrationInviteRequired NOTIFY
                   registrationInviteRequiredChanged)
    Q_PROPERTY(QVariantMap emailChallenge READ emailChallenge NOTIFY emailChallengeChanged)
    Q_PROPERTY(QString localActivityId READ localActivityId NOTIFY localActivityIdChanged)
    Q_PROPERTY(double activityServerTime READ activityServerTime NOTIFY activityServerTimeChanged)
    Q_PROPERTY(QVariantMap cloudConfiguration READ cloudConfiguration NOTIFY cloudConfigurationChanged)

public:
    // Public so that the parts, which are separate classes, can name SocialClient::State in their
    // constructors. Its definition stays in socialclient_p.h.
    class State;

    // The store is shared rather than owned outright, because the background read in
    // SocialCredentials holds its own reference for as long as its thread runs.
    SocialClient(const QString &dataDir, const QString &localProfileID, const QString &petInstanceID,
                 const QUrl &serviceUrl, QObject *parent = nullptr,
                 std::shared_ptr<CredentialStore> store = {});
    // Tests only (socialclient_p.h): origins, clocks, key folder, certificates.
    SocialClient(const SocialClientSeam &seam, const QString &dataDir, const QString &localProfileID,
                 const QString &petInstanceID, const QUrl &serviceUrl, QObject *parent = nullptr,
                 std::shared_ptr<CredentialStore> store = {});
    // Needs a body in a source file that sees the full State, since State is incomplete here.
    ~SocialClient() override;

    // Static, so it can supply the serviceUrl argument before a client exists.
    static QUrl defaultServiceUrl();

    void shutdown();
    // Not part of the meta-object: only the start-up function sets it.
    void setLocalDesktopPolicy(bool allowed);

    QVariantMap profile() const;
    // State keeps this list as JSON and the getter returns a converted list by value, so editing
    // the result in QML leaves the client's own data as it was.
    QVariantList friends() const;
    QVariantList messages() const;
    QVariantList performances() const;
    QVariantList activities() const;
    QVariantList devices() const;
    QVariantList operations() const;
    QStringList blocked() const;
    QString ownerId() const;
    QString petId() const;
    // The property is CONSTANT and has no notify signal, so QML bindings would miss a later
    // change: the value has to stay the same once QML can read it.
    QString deviceId() const;
    QString generation() const;
    QString status() const;
    bool online() const;
    bool busy() const;
    // Goes true when the background read starts and false when its result is handled on the
    // client's thread. In between, SocialCredentials refuses to write the record and sends no
    // queued logouts.
    bool restoringCredentials() const;
    // A short code rather than display text, for example "access-denied", "corrupt", "cancelled"
    // or "revocations-full". It is cleared when a new restore starts; the readable sentence goes
    // to status.
    QString credentialError() const;
    // CONSTANT like deviceId. While the transport is not configured, neither a credential restore
    // nor a queued logout is started.
    bool configured() const;
    bool doNotDisturb() const;
    bool registrationInviteRequired() const;
    QVariantMap emailChallenge() const;
    QString localActivityId() const;
    // QML numbers are doubles, so whole values up to 2^53 reach it exactly.
    double activityServerTime() const;
    QVariantMap cloudConfiguration() const;

signals:
    // The notify signals carry no value; a binding reads the getter again. State must hold the new
    // value before the signal goes out, or QML would read the old one.
    void profileChanged();
    void friendsChanged();
    void messagesChanged();
    void performancesChanged();
    void activitiesChanged();
    void devicesChanged();
    void operationsChanged();
    void blockedChanged();
    void ownerIdChanged();
    void petIdChanged();
    void generationChanged();
    void statusChanged();
    void onlineChanged();
    void busyChanged();
    void restoringCredentialsChanged();
    void credentialErrorChanged();
    void doNotDisturbChanged();
    void registrationInviteRequiredChanged();
    void emailChallengeChanged();
    void localActivityIdChanged();
    void activityServerTimeChanged();
    void cloudConfigurationChanged();
    // This signal and the two after it belong to no property and carry their data as arguments, so
    // a receiver that connects late cannot read the data back from here.
    void ownerChanged(const QString &ownerId, const QString &petId);
    void desktopEvent(const QVariantMap &validatedEvent);
    void desktopCancelled(const QString &eventId, const QString &reason);

public:
    Q_INVOKABLE void resetEmailChallenge();
    Q_INVOKABLE void requestCode(const QString &email, const QString &invite);
    // QML chooses between the two overloads by the number of arguments.
    Q_INVOKABLE void requestCode(const QString &email);
    Q_INVOKABLE void verifyCode(const QString &code);
    Q_INVOKABLE void logout();
    Q_INVOKABLE void retryCredentialRestore();
    Q_INVOKABLE void deleteAccount(const QString &confirmation);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void updateProfile(const QString &name);
    Q_INVOKABLE void requestFriend(const QString &friendCode);
    Q_INVOKABLE void acceptFriend(const QString &peerId);
    Q_INVOKABLE void removeFriend(const QString &peerId);
    Q_INVOKABLE void blockFriend(const QString &peerId);
    Q_INVOKABLE void unblockFriend(const QString &peerId);
    // validateFriend refuses a record with desktop on and receiveText off, so desktop display
    // depends on text being received as well.
    Q_INVOKABLE void setFriendPermissions(const QString &peerId, bool receiveText, bool desktop,
                                          bool receiveActions);
    Q_INVOKABLE void setActivityPermission(const QString &peerId, bool enabled);
    Q_INVOKABLE void revokeDevice(const QString &deviceId);
    // SocialMessages answers with whether an operation was queued. True says nothing yet about
    // delivery.
    Q_INVOKABLE bool sendMessage(const QString &recipientId, const QString &text);
    Q_INVOKABLE bool reply(const QString &messageId, const QString &text);
    Q_INVOKABLE void markRead(const QString &messageId);
    Q_INVOKABLE bool sendPerformance(const QString &recipientId);
    Q_INVOKABLE void showMessage(const QString &messageId);
    Q_INVOKABLE void closeDesktopEvent(const QString &eventId);
    Q_INVOKABLE void notifyDisplayed(const QString &eventId);
    // The kinds that SocialMessages accepts are "started", "completed", "stopped" and "failed";
    // another word is dropped without an error.
    Q_INVOKABLE void performanceReceipt(const QString &eventId, const QString &kind);
    Q_INVOKABLE bool canContinueEvent(const QString &eventId, const QString &generation);
    Q_INVOKABLE void inviteActivity(const QString &recipientId);
    Q_INVOKABLE void acceptActivity(const QString &activityId);
    Q_INVOKABLE void declineActivity(const QString &activityId);
    Q_INVOKABLE void stopActivity(const QString &activityId);
    Q_INVOKABLE void stopActivity();
    Q_INVOKABLE void activityReady(const QString &activityId);
    Q_INVOKABLE void activityStarted(const QString &activityId);
    Q_INVOKABLE void activityCompleted(const QString &activityId);
    Q_INVOKABLE void activityFailed(const QString &activityId);
    Q_INVOKABLE void cancelOperation(const QString &operationId);
    Q_INVOKABLE void clearLocalCache();
    Q_INVOKABLE void getCloudConfiguration();
    Q_INVOKABLE bool putCloudConfiguration(const QVariantMap &portable);
    Q_INVOKABLE void setDoNotDisturb(bool value);

private:
    // Lets the tests reach d without a public accessor; the class itself is in socialclient_p.h.
    friend class SocialClientTestAccess;
    // The pointer is fixed at construction, but the State behind it can still be changed, even
    // from the const getters.
    State *const d;
};

} // namespace PetSocial
