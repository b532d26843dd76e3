#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace TobrinStores {
class LocalTools;
}

namespace TobrinBackup {

// Brings the eight companion preferences of an older edition's file into
// the companion-tools store after a preview confirmed within 120 s, and
// takes one step back to the values before the last adoption.
class PreferenceMigration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)

public:
    using Clock = std::function<qint64()>;
    using Reader = std::function<QByteArray(QString *error)>;
    static constexpr qint64 validityMs = 120000;

    // An empty clock is the steady clock in milliseconds.
    PreferenceMigration(TobrinStores::LocalTools *tools, Clock clock, QObject *parent = nullptr);

    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }
    bool nativeAvailable() const { return false; }

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);
    Q_INVOKABLE void cancel();

    // The working step behind chooseFile, public so tests need no dialog.
    bool previewPreferences(Reader reader, const QString &sourceName);

    // The eight preferences of an old file, looser than the shortcut reader;
    // empty with *error set on refusal.
    static QJsonObject parseLegacyPreferences(const QByteArray &bytes, QString *format, QString *excluded,
                                              QString *error);
    static QByteArray readConfigurationFile(const QString &path, QString *error);

Q_SIGNALS:
    void changed();

private:
    bool withinValidity(qint64 expiresAt) const;
    bool fail(const QString &text);
    QString settingsRevision() const;
    bool ready() const;

    QPointer<TobrinStores::LocalTools> m_tools;
    Clock m_clock;
    Reader m_sourceReader;
    QVariantMap m_preview;
    QJsonObject m_pendingSettings;
    QByteArray m_sourceDigest;
    QString m_message;
    qint64 m_expiresAt = 0;
    qint64 m_generation = 0;
};

} // namespace TobrinBackup
