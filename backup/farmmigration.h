#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace TobrinStores {
class FarmStore;
}

namespace TobrinBackup {

// Replaces the guest farm with an older edition's farm snapshot after a
// preview confirmed within 120 s, and takes one step back.
class FarmMigration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)

public:
    using Clock = std::function<qint64()>;
    using Reader = std::function<QByteArray(QString *error)>;
    static constexpr qint64 validityMs = 120000;
    static constexpr qint64 maxSnapshotBytes = 16384;

    // An empty clock is the steady clock in milliseconds.
    FarmMigration(TobrinStores::FarmStore *store, Clock clock, QObject *parent = nullptr);

    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }
    bool nativeAvailable() const { return false; }

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);
    Q_INVOKABLE void cancel();

    // The working step behind chooseFile, public so tests need no dialog.
    bool previewFarm(Reader reader, const QString &sourceName);

    static QByteArray readFarmSnapshotFile(const QString &path, QString *error);

Q_SIGNALS:
    void changed();

private:
    // Both ends included.
    bool withinValidity(qint64 expiresAt) const;
    bool fail(const QString &text);
    bool healthyStore() const;

    QPointer<TobrinStores::FarmStore> m_store;
    Clock m_clock;
    Reader m_sourceReader;
    QVariantMap m_preview;
    QByteArray m_sourceBytes;
    QString m_message;
    qint64 m_expiresAt = 0;
    qint64 m_generation = 0;
};

} // namespace TobrinBackup
