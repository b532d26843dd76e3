#pragma once

#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace PetSocial {

// The account's cloud copy of the portable configuration: read, then saved
// against the revision read.
class CloudCopy
{
public:
    explicit CloudCopy(SocialClient::State &hub);

    void getCloudConfiguration();
    bool putCloudConfiguration(const QVariantMap &portable);
    void configurationRequest(const QString &path, const QJsonObject &body);
    void handleConfigurationReply(const Result &result, bool save);
    // What QML shows: loaded, busy, status, revision, portable, owner and generation.
    QVariantMap view() const;
    void reset();

    SocialClient::State &hub;
    QJsonObject cloudRecord;
    QString cloudStatus;
    bool cloudBusy = false;
    bool cloudLoaded = false;
    QString configurationRequestId;
};

} // namespace PetSocial
