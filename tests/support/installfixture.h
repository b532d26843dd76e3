#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace TobrinTest {

class TempRoot;

// An installation in a temporary root: points XDG_DATA_HOME and a private
// (0700) XDG_RUNTIME_DIR into the root for the fixture's life, and writes
// "install-state.ini" and "versions/<dir>/TobrinQt" below the install root.
class InstallFixture
{
public:
    explicit InstallFixture(const TempRoot &root);
    ~InstallFixture();
    InstallFixture(const InstallFixture &) = delete;
    InstallFixture &operator=(const InstallFixture &) = delete;

    bool isValid() const { return m_valid; }
    QString installRoot() const { return m_installRoot; }
    QString runtimeDirectory() const { return m_runtimeDirectory; }
    QString statePath() const;

    // Moves the runtime folder to a new private "runtime" below the folder,
    // which is made when missing and otherwise left as it is; false on
    // failure.
    bool moveRuntimeDirectory(const QString &folder);
    // Unsets XDG_RUNTIME_DIR and points TMPDIR at the folder, where Qt then
    // makes the runtime folder "runtime-<user>"; false on failure.
    bool runtimeInTemporaryFolder(const QString &folder);

    static QString defaultPayloadSHA256();
    // The text the installer writes for one installed version.
    static QByteArray stateText(qint64 sequence = 1,
                                const QString &businessVersion = QStringLiteral("0.2.1/build17"),
                                const QString &payloadSHA256 = defaultPayloadSHA256());
    bool writeState(const QByteArray &bytes) const;
    // A valid state and its program (mode 0700); the program's path, or
    // empty on failure.
    QString install(qint64 sequence = 1, const QString &businessVersion = QStringLiteral("0.2.1/build17"),
                    const QByteArray &program = QByteArrayLiteral("#!/bin/sh\nexit 0\n"));

private:
    // Sets (or, without a value, unsets) a variable until the fixture ends.
    void setVariable(const char *name, const std::optional<QString> &value);

    // Each variable the fixture changed, with the value it had before.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_previous;
    QString m_installRoot;
    QString m_runtimeDirectory;
    bool m_valid = false;
};

} // namespace TobrinTest
