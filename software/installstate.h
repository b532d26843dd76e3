#pragma once

#include <QByteArray>
#include <QString>

namespace TobrinSoftware {

// "install-state.ini" as the installer wrote it.
struct InstallState
{
    qint64 sequence = 0;
    int build = 0;
    QString businessVersion;
    QString payloadSHA256;
    QString versionDir;
};

// Parses the file bytes; throws std::runtime_error with kMetadataRejected on
// the first broken rule.
InstallState parseInstallState(const QByteArray &bytes);

} // namespace TobrinSoftware
