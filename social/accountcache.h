#pragma once

#include "social/socialclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace PetSocial {

// The signed-in owner's records kept on this device, one file per owner:
// messages, performances, activities, the operation queue and the ids seen.
class AccountCache
{
public:
    explicit AccountCache(SocialClient::State &hub)
        : hub(hub)
    { }

    QString accountCachePath() const;
    QJsonObject accountCacheDocument() const;
    // Puts the records of a document back (a rollback).
    void restoreRecords(const QJsonObject &document);
    bool saveAccountCache();
    void loadAccountCache();
    void clear();
    bool checkAccountData(const QJsonObject &document, bool recordsOnly) const;

    bool queueOperation(const QString &kind, const QJsonObject &fields);
    bool hasPendingOperation(const QString &kind, const QString &messageID) const;
    QJsonObject newOperation(const QString &kind) const;
    void cancelOperation(const QString &operationId);
    void clearLocalCache();

    SocialClient::State &hub;
    QJsonArray messages, performances, activities, operations, seen;
    bool cacheWritable = true;
};

} // namespace PetSocial
