#pragma once

#include "social/socialclient.h"

#include <QString>

namespace PetSocial {

// Messages and performances the owner sends, reads and answers: each one an
// operation queued in the account cache.
class SocialMessages
{
public:
    explicit SocialMessages(SocialClient::State &hub)
        : hub(hub)
    { }

    bool sendMessage(const QString &recipientId, const QString &text);
    bool reply(const QString &messageId, const QString &text);
    void markRead(const QString &messageId);
    bool sendPerformance(const QString &recipientId);
    void performanceReceipt(const QString &eventId, const QString &kind);

    SocialClient::State &hub;
};

} // namespace PetSocial
