#pragma once

#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTimer>

namespace PetSocial {

// Shared activities: a dance two friends' pets start together on the service's
// clock. This device takes part in at most one (the local activity).
class SocialActivities
{
public:
    explicit SocialActivities(SocialClient::State &hub);

    double activityTimeEstimate() const;
    bool activityClockStale() const;
    bool activityPermitted(const QJsonObject &activity, bool recipientInvitation) const;

    void inviteActivity(const QString &recipientId);
    void acceptActivity(const QString &activityId);
    void declineActivity(const QString &activityId);
    void stopActivity(const QString &activityId);
    void activityReady(const QString &activityId);
    void activityStarted(const QString &activityId);
    void activityCompleted(const QString &activityId);
    void activityFailed(const QString &activityId);

    void activityCommand(const QString &command, const QString &activityId, const QJsonObject &extra);
    void pulseActivity();
    void handleActivityCommandReply(const Result &result, const QString &activityId, const QString &command);
    void beginLocalActivity(const QString &activityId);
    // An empty id means the local activity; the command is queued for the service.
    void cancelLocalActivity(const QString &command, const QString &reason, const QString &activityId);
    void cancelLocalActivity(const QString &reason)
    {
        cancelLocalActivity(QStringLiteral("cancel"), reason, {});
    }
    void endLocalActivity(const QString &reason);
    // Forgets the local activity without a word to the service (a new session).
    void reset();

    // Upserts within the cache's limit; false when the record could not be kept.
    bool storeActivity(QJsonArray &list, const QJsonObject &record) const;
    QJsonArray mergeActivities(const QJsonArray &incoming) const;
    void keepLocalActivity(QJsonArray &merged, qint64 sentRevision, double snapshotServerTime) const;
    void recheckLocalActivity();

    SocialClient::State &hub;
    QTimer pulseTimer;
    QString localActivityId;
    QString activityGeneration;
    qint64 activityRevision = 0;
    double activityAnchorTick = -1;
    double activityAnchorServerTime = 0;
    bool pulseInFlight = false;
};

} // namespace PetSocial
