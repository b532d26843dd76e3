#pragma once

#include "core/clocks.h"
#include "core/guardedstore.h"
#include "core/propertynotifier.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <functional>

namespace TobrinStores {

struct FarmPlot
{
    bool tilled = false;
    QString crop;         // empty, "radish", "corn" or "watermelon"
    qint64 plantedAt = 0; // ms since the Unix epoch; 0 when nothing is planted
    bool watered = false;

    bool planted() const { return !crop.isEmpty(); }
    bool operator==(const FarmPlot &) const = default;
};

struct FarmState
{
    std::array<FarmPlot, 9> plots{};
    int coins = 0;
    bool visible = true;
    double scale = 0.85;
    QString balance = QStringLiteral("balanced");

    bool operator==(const FarmState &) const = default;
};

// Crop table; unknown names give empty texts and zeros.
QString cropTitle(const QString &crop);
QString cropSymbol(const QString &crop);
qint64 cropGrowthSeconds(const QString &crop);
int cropCoins(const QString &crop);

// Growth is a pure function of the sowing time, the watering flag and the clock.
double growthProgress(const FarmPlot &plot, qint64 nowMs);
qint64 remainingSeconds(const FarmPlot &plot, qint64 nowMs);
QString countdownText(const FarmPlot &plot, qint64 nowMs);

// The farm module's backup codecs.
QJsonObject exportPortableFarm(const QJsonObject &document);
bool validatePortableFarm(const QJsonObject &payload);
bool validateFarmDocument(const QJsonObject &document, const QString &profileID,
                          const QString &petInstanceID);
QJsonObject buildFarmDocument(const QJsonObject &payload, const QString &profileID,
                              const QString &petInstanceID);

// The nine-plot farm game and the owner identity, kept in "farm-v1.json".
class FarmStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY healthyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString profileID READ profileID CONSTANT)
    Q_PROPERTY(QString petInstanceID READ petInstanceID CONSTANT)
    Q_PROPERTY(QVariantList plots READ plots NOTIFY plotsChanged)
    Q_PROPERTY(int coins READ coins NOTIFY coinsChanged)
    Q_PROPERTY(bool canRestore READ canRestore NOTIFY canRestoreChanged)
    Q_PROPERTY(QString revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(QString balance READ balance WRITE setBalance NOTIFY balanceChanged)

public:
    using Clock = TobrinCore::WallMsClock;
    using Random = std::function<double()>;

    // Empty identifiers are created on the first run; empty functions mean
    // the system clock and the global random generator.
    FarmStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
              Clock clock = {}, Random random = {}, QObject *parent = nullptr);
    ~FarmStore() override;

    Q_INVOKABLE bool loosen(int plot);
    Q_INVOKABLE bool sow(int plot, const QString &crop);
    Q_INVOKABLE bool water(int plot);
    Q_INVOKABLE bool harvest(int plot);
    // Lets the shown plots follow the clock. Nothing stored changes, so
    // `changed` is not emitted; `plotsChanged` is, when the plots differ
    // from the ones last shown.
    Q_INVOKABLE void refresh();

    bool healthy() const { return m_file.healthy(); }
    QString error() const { return m_file.error(); }
    QString status() const { return m_status; }
    QString profileID() const { return m_profileID; }
    QString petInstanceID() const { return m_petInstanceID; }
    QVariantList plots() const;
    int coins() const { return m_state.coins; }
    bool canRestore() const { return !m_adoption.isEmpty(); }
    QString revision() const { return m_file.revision(); }
    bool visible() const { return m_state.visible; }
    double scale() const { return m_state.scale; }
    QString balance() const { return m_state.balance; }

    void setVisible(bool value);
    void setScale(double value);
    void setBalance(const QString &value);

    // What the backup and the imports read.
    const FarmState &state() const { return m_state; }
    QJsonObject adoption() const { return m_adoption; }
    int schemaVersion() const { return m_schemaVersion; }
    QString documentPath() const { return m_file.documentPath(); }

    // The older edition's farm, for the import.
    QVariantMap previewFarmSnapshot(const QByteArray &bytes) const;
    bool adoptFarmSnapshot(const QByteArray &bytes, const QString &expectedRevision);
    bool restoreFarmBeforeAdoption(const QString &expectedRevision);

    static bool parseFarmState(const QJsonObject &object, FarmState *out);
    static QJsonObject farmStateToJson(const FarmState &state);
    static bool parseLegacyFarmSnapshot(const QByteArray &bytes, FarmState *out, int *version = nullptr,
                                        int *plotCount = nullptr);

    // Test seam: makes the next writes fail or fall short.
    void setWriterForTesting(TobrinCore::FileWriter writer) { m_file.setWriterForTesting(std::move(writer)); }

Q_SIGNALS:
    // The farm or its health changed; the backup preview follows it.
    void changed();
    void healthyChanged();
    void errorChanged();
    void statusChanged();
    // The plots as shown, which also change as time passes (growth, time
    // left): after a change and by `refresh`, whenever they differ.
    void plotsChanged();
    void coinsChanged();
    void canRestoreChanged();
    void revisionChanged();
    void visibleChanged();
    void scaleChanged();
    void balanceChanged();
    void actionCommitted(const QString &action, int plot);

private:
    // Saves with the store's current envelope, version and adoption record.
    bool saveState(const FarmState &candidate);
    bool saveDocument(const QJsonObject &doc);
    QJsonObject document(const FarmState &state) const;
    void openFile(const QString &givenProfile, const QString &givenPet);
    bool commit(const FarmState &candidate, const QString &status);
    // Emits the signals of what changed, then `changed`.
    void publishChanges();

    TobrinCore::GuardedStore m_file;
    QString m_profileID;
    QString m_petInstanceID;
    QString m_status;
    FarmState m_state;
    QJsonObject m_adoption;
    int m_schemaVersion = 1;
    Clock m_clock;
    Random m_random;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinStores
