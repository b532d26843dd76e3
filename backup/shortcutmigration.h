#pragma once

#include "backup/previewedimport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace TobrinShortcuts {
class ShortcutStore;
}

namespace TobrinBackup {

// Appends the shortcuts and groups of an older edition's file to the
// shortcut store after a preview confirmed within 120 s; existing items and
// groups never change.
class ShortcutMigration : public TobrinBackup::PreviewedImport
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    using Reader = std::function<QByteArray()>;

    // An empty clock is the steady clock in milliseconds.
    ShortcutMigration(TobrinShortcuts::ShortcutStore *store, Clock clock, QObject *parent = nullptr);

    bool available() const;
    bool busy() const { return m_busy; }

    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool confirm(const QString &id);

    // The working step behind chooseFile, public so tests need no dialog.
    bool prepareShortcutPreview(Reader reader, const QString &sourceName);
    // The store still holds, in memory and on disk, what the preview saw.
    bool storeUnchanged() const;

Q_SIGNALS:
    void availableChanged();

private:
    void dropPending() override;
    void onStoreChanged();
    bool storeHealthy() const;
    QString fileDigest() const;

    QPointer<TobrinShortcuts::ShortcutStore> m_store;
    Reader m_sourceReader;
    QJsonObject m_pendingShortcuts;
    QString m_storeRevision;
    QString m_sourceDigest;
    bool m_busy = false;
};

} // namespace TobrinBackup
