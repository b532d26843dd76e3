#pragma once

#include "backup/previewedimport.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace TobrinStores {
class FarmStore;
}

namespace TobrinBackup {

// Replaces the guest farm with an older edition's farm snapshot after a
// preview confirmed within 120 s, both ends included, and takes one step back.
class FarmMigration : public TobrinBackup::PreviewedImport
{
    Q_OBJECT
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)

public:
    using Reader = std::function<QByteArray(QString *error)>;
    static constexpr qint64 maxSnapshotBytes = 16384;

    // An empty clock is the steady clock in milliseconds.
    FarmMigration(TobrinStores::FarmStore *store, Clock clock, QObject *parent = nullptr);

    bool nativeAvailable() const { return false; }

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);

    // The working step behind chooseFile, public so tests need no dialog.
    bool previewFarm(Reader reader, const QString &sourceName);

    static QByteArray readFarmSnapshotFile(const QString &path, QString *error);

private:
    void dropPending() override;
    bool healthyStore() const;

    QPointer<TobrinStores::FarmStore> m_store;
    Reader m_sourceReader;
    QByteArray m_sourceBytes;
};

} // namespace TobrinBackup
