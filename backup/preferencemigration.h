#pragma once

#include "backup/previewedimport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace TobrinStores {
class LocalTools;
}

namespace TobrinBackup {

// Brings the eight companion preferences of an older edition's file into
// the companion-tools store after a preview confirmed within 120 s, and
// takes one step back to the values before the last adoption.
class PreferenceMigration : public TobrinBackup::PreviewedImport
{
    Q_OBJECT
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)

public:
    using Reader = std::function<QByteArray(QString *error)>;

    // An empty clock is the steady clock in milliseconds.
    PreferenceMigration(TobrinStores::LocalTools *tools, Clock clock, QObject *parent = nullptr);

    bool nativeAvailable() const { return false; }

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);

    // The working step behind chooseFile, public so tests need no dialog.
    bool previewPreferences(Reader reader, const QString &sourceName);

    // The eight preferences of an old file, looser than the shortcut reader;
    // empty with *error set on refusal.
    static QJsonObject parseLegacyPreferences(const QByteArray &bytes, QString *format, QString *excluded,
                                              QString *error);
    static QByteArray readConfigurationFile(const QString &path, QString *error);

private:
    void dropPending() override;
    QString settingsRevision() const;
    bool ready() const;

    QPointer<TobrinStores::LocalTools> m_tools;
    Reader m_sourceReader;
    QJsonObject m_pendingSettings;
    QByteArray m_sourceDigest;
};

} // namespace TobrinBackup
