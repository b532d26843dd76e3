#pragma once

#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTimer>

namespace PetSocial {

// Sync rounds: queued operations go out, then the snapshot comes in and,
// when it passes its checks, replaces the account records.
class SocialSync
{
public:
    explicit SocialSync(SocialClient::State &hub);

    void refresh();
    void flush(int sent);
    void sendOperation(const QJsonObject &operation, int sent);
    void handleFlushReply(const Result &result, const QString &operationId, int sent, const QString &round);
    void handleSyncReply(const Result &result, qint64 sentEpoch, qint64 sentRevision, const QString &round);
    void handleSyncFailure(const Result &result);
    bool checkSnapshot(const QJsonObject &snapshot) const;
    void takeInNew(const QJsonArray &records, QJsonArray &fresh, bool invitationsOnly);
    void queueReceipts();
    // The service's time now, from the last snapshot and the tick clock.
    double serverTimeEstimate() const;
    // A new epoch and round: replies of the earlier ones are dropped; offline until the next snapshot.
    void interrupt();
    // Interrupts and stops the rounds (a new session).
    void reset();

    SocialClient::State &hub;
    QTimer refreshTimer;
    QString syncRound;
    qint64 syncEpoch = 0;
    bool syncBusy = false;
    bool online = false;
    double serverTime = 0;
    double serverTimeReceivedAt = -1;
};

} // namespace PetSocial
