#pragma once

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

namespace TobrinCore {
class GuardedStore;
}

namespace TobrinDesktopPet {

// Fits a wanted window rectangle onto the screen work areas (in the
// application's screen order): the screen it overlaps most, on equal overlap
// the one whose centre is nearer; shrunk to that work area and moved inside
// it, or centred on it. Null when no screen has a positive size.
QRect fitToScreens(const QRect &wanted, const QList<QRect> &screens, bool centre);

// Where the desktop pet stands, how large it is and whether it is shown,
// kept per owner and machine in "desktop-placement-v1.json". Failures never
// throw: they leave `message` set and the store unwritable for good.
class DesktopPlacementStore
{
public:
    static constexpr qint64 maxBytes = 16384;
    static constexpr int minScale = 80;
    static constexpr int maxScale = 140;
    static constexpr int maxCoordinate = 1'000'000;

    // An unopened store: the defaults, not healthy.
    DesktopPlacementStore();
    DesktopPlacementStore(const QString &directory, const QString &profileID, const QString &petInstanceID);
    ~DesktopPlacementStore();
    DesktopPlacementStore(const DesktopPlacementStore &) = delete;
    DesktopPlacementStore &operator=(const DesktopPlacementStore &) = delete;

    // Opens the file in the data directory, writing the defaults on the first run.
    void open(const QString &directory, const QString &profileID, const QString &petInstanceID);

    // Stores a new placement, which then counts as positioned. False when the
    // store is unhealthy, a value is out of range or the write failed.
    bool save(QPoint topLeft, int scale, bool shown);

    QPoint position() const;
    int scale() const;
    bool shown() const;
    bool positioned() const;
    bool healthy() const;
    QString message() const { return m_message; }
    QString path() const { return m_path; }

    // The valid settings object: exactly the five keys within their ranges.
    static bool validSettings(const QJsonObject &settings);
    static QJsonObject defaultSettings();

private:
    QJsonObject document(const QJsonObject &settings) const;
    bool write(const QJsonObject &settings);
    void markUnhealthy(const QString &message);

    QString m_path;
    QString m_profileID;
    QString m_petInstanceID;
    QString m_message;
    QJsonObject m_settings;
    std::unique_ptr<TobrinCore::GuardedStore> m_file;
};

} // namespace TobrinDesktopPet
