#pragma once

#include "core/clocks.h"
#include "core/guardedstore.h"
#include "core/propertynotifier.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QTimeZone>
#include <QVariantMap>

#include <functional>

namespace TobrinStores {

// Exactly {"mode", "phase", "motion"} with one of each key's known values.
bool validateRoomSettings(const QJsonObject &settings);

// The atmosphere the farm backdrop draws. `zone` is the machine's local zone
// in the program; the daylight mode reads the hour of `now` in it.
QVariantMap computeAtmosphere(const QJsonObject &settings, const QString &manualWeather, const QDateTime &now,
                              const QTimeZone &zone);

// The farm scene's atmosphere choices, kept in "room-local-v1.json".
class RoomSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY healthyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)

public:
    // An empty function means the system's local time zone.
    using LocalZone = TobrinCore::LocalZoneClock;

    RoomSettings(const QString &directory, const QString &profileID, const QString &petInstanceID,
                 QObject *parent = nullptr, LocalZone localZone = {});
    ~RoomSettings() override;

    Q_INVOKABLE bool apply(const QString &mode, const QString &phase, const QString &motion);
    Q_INVOKABLE QVariantMap atmosphere(const QString &manualWeather, const QDateTime &now) const;

    bool healthy() const { return m_file.healthy(); }
    QString error() const { return m_file.error(); }
    QVariantMap settings() const { return m_settings.toVariantMap(); }
    QString documentPath() const { return m_file.documentPath(); }

    // Test seam: makes the next writes fail or fall short.
    void setWriterForTesting(TobrinCore::FileWriter writer) { m_file.setWriterForTesting(std::move(writer)); }

Q_SIGNALS:
    void healthyChanged();
    void errorChanged();
    void settingsChanged();

private:
    QJsonObject document(const QJsonObject &settings) const;
    bool save(const QJsonObject &settings);

    TobrinCore::GuardedStore m_file;
    QString m_profileID;
    QString m_petInstanceID;
    QJsonObject m_settings;
    LocalZone m_localZone;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinStores
