#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace TobrinShortcuts {
class ShortcutStore;
}

namespace TobrinBackup {

// Appends the shortcuts and groups of an older edition's file to the
// shortcut store after a preview confirmed within 120 s; existing items and
// groups never change.
class ShortcutMigration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    using Clock = std::function<qint64()>;
    using Reader = std::function<QByteArray()>;
    static constexpr qint64 validityMs = 120000;

    // An empty clock is the steady clock in milliseconds.
    ShortcutMigration(TobrinShortcuts::ShortcutStore *store, Clock clock, QObject *parent = nullptr);

    bool available() const;
    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }
    bool busy() const { return m_busy; }
    qint64 generation() const { return m_generation; }

    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool confirm(const QString &id);
    Q_INVOKABLE void cancel();

    // The working step behind chooseFile, public so tests need no dialog.
    bool prepareShortcutPreview(Reader reader, const QString &sourceName);
    // The store still holds, in memory and on disk, what the preview saw.
    bool storeUnchanged() const;

Q_SIGNALS:
    void changed();

private:
    void onStoreChanged();
    bool fail(const QString &text);
    bool withinValidity() const;
    bool storeHealthy() const;
    QString fileDigest() const;

    QPointer<TobrinShortcuts::ShortcutStore> m_store;
    Clock m_clock;
    Reader m_sourceReader;
    QJsonObject m_pendingShortcuts;
    QVariantMap m_preview;
    QString m_message;
    QString m_storeRevision;
    QString m_sourceDigest;
    qint64 m_validFrom = 0;
    qint64 m_validUntil = 0;
    qint64 m_generation = 0;
    bool m_busy = false;
};

} // namespace TobrinBackup
