#pragma once

#include <QJsonObject>
#include <QString>

// Records as the social service hands them out, valid for the client's
// checks; tests change single members to break one rule.
namespace TobrinTest::SocialRecords {

QString uuid();
QJsonObject profile(const QString &name = QStringLiteral("小白"), const QString &id = uuid());
QJsonObject message(const QJsonObject &sender, const QString &recipientId, const QString &body,
                    qint64 acceptedAt);
QJsonObject performance(const QJsonObject &sender, const QString &recipientId, qint64 acceptedAt);
QJsonObject activity(const QJsonObject &initiator, const QJsonObject &recipient, const QString &status,
                     qint64 createdAt);
// An accepted friend who may be sent texts; texts from them are received, not on the desktop.
QJsonObject friendRecord(const QJsonObject &peer, const QString &requestedBy);
QJsonObject device(const QString &id, const QString &name, qint64 created);

} // namespace TobrinTest::SocialRecords
