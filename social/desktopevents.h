#pragma once

#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

namespace PetSocial {

// What a friend did that the pet may show on the desktop: validated, handed out
// as one map, watched while shown and withdrawn with a reason. At most one.
class DesktopEvents
{
public:
    explicit DesktopEvents(SocialClient::State &hub);

    bool desktopEventsEligible() const;
    QVariantMap buildDesktopEvent(const QString &kind, const QJsonObject &record) const;
    void showDesktopEvent(const QString &kind, const QJsonObject &record);
    bool canContinueEvent(const QString &eventId, const QString &generation) const;
    void cancelDesktopEvents(const QString &reason);
    // Withdraws the shown desktop event, when there is one.
    void withdrawShownEvent(const QString &reason);
    void expireDesktopEvents();
    void closeDesktopEvent(const QString &eventId);
    void recheckShownEvent();
    bool canDisplayMessage(const QJsonObject &message) const;
    bool canDisplayPerformance(const QJsonObject &performance) const;
    void claimMessage(const QJsonObject &message);
    void claimPerformance(const QJsonObject &performance);
    bool validLease(const QJsonObject &body) const;
    void handleClaimMessageReply(const Result &result, const QString &messageId);
    void handleClaimPerformanceReply(const Result &result, const QString &performanceId);
    void notifyDisplayed(const QString &eventId);
    // The leases the service holds open, as a snapshot lists them.
    void takeActive(const QJsonObject &snapshot);
    void forgetActive();
    // Puts one new item on the desktop; the desktop events decide.
    void announce(const QJsonArray &invitations, const QJsonArray &newPerformances,
                  const QJsonArray &newMessages);

    SocialClient::State &hub;
    QTimer expiryTimer;
    QJsonObject currentDesktopEvent;
    QSet<QString> activeVisits, activePerformances;
};

} // namespace PetSocial
