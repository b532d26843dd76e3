#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TobrinTest {

// A stand-in installer for the update helper: a "#!/bin/sh" script with its
// targets baked in, so that its digest can go into a signed release. It logs
// its id, working folder and arguments to its "/LOG=" path and, when it
// installs, keeps "install-recovery" while anything is half done, puts
// "versions/<sequence>-<first 16 digest digits>/TobrinQt" with
// "TobrinUpdateHelper" and "EncryptedAssets" beside it, renames the new
// "install-state.ini" into place and removes the marker last.
class FakeInstaller
{
public:
    enum class Mode {
        Install,
        Exit, // exits with the given code, touching nothing
        LeaveMarker, // puts the recovery marker and exits with the given code
        WrongVersion, // installs, but the state names another version
        WrongExecutable, // installs a program one byte longer
        Killed, // ends itself with SIGKILL
        Sleep, // waits ten minutes
    };

    struct Target
    {
        QString installRoot;
        qint64 sequence = 0;
        QString businessVersion; // "<version>/build<build>"
        QString payloadSHA256;
        QString program; // installed as "TobrinQt"
        QString helper; // installed as "TobrinUpdateHelper"
    };

    // The script; empty when a baked text holds a single quote.
    static QByteArray script(Mode mode, const Target &target, int exitCode = 2);

    struct Log
    {
        qint64 pid = 0;
        QString workingFolder;
        QStringList arguments;
        bool finished = false; // the whole installation is in place
    };
    static Log readLog(const QString &path);
};

} // namespace TobrinTest
