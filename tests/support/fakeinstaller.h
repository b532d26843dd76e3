#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TobrinTest {

// How a stand-in program was started, as it wrote it down in "key=value"
// lines: "pid", "cwd", "exe" (the program stub only), one "arg" per argument,
// and "finished" once the fake installer has put everything in place.
struct StartRecord
{
    qint64 pid = 0;
    QString workingFolder;
    QString program;
    QStringList arguments;
    bool finished = false;
};

// The record at the path; empty when it cannot be read. The program stub
// (programstub.cpp) and the fake installer write such records.
StartRecord readStartRecord(const QString &path);

// A stand-in installer for the update helper: a "#!/bin/sh" script with its
// targets baked in, so that its digest can go into a signed release. It logs
// its id, working folder and arguments to its "/LOG=" path, prints a line to
// standard output and one to standard error, and, when it
// installs, keeps "install-recovery" while anything is half done, puts
// "versions/<sequence>-<first 16 digest digits>/TobrinQt" with
// "TobrinUpdateHelper" and "EncryptedAssets" beside it, renames the new
// "install-state.ini" into place and removes the marker last.
class FakeInstaller
{
public:
    enum class Mode {
        Install,
        Exit,            // exits with the given code, touching nothing
        LeaveMarker,     // puts the recovery marker and exits with the given code
        WrongVersion,    // installs, but the state names another version
        WrongExecutable, // installs a program one byte longer
        Killed,          // ends itself with SIGKILL
        Sleep,           // waits ten minutes
    };

    struct Target
    {
        QString installRoot;
        qint64 sequence = 0;
        QString businessVersion; // "<version>/build<build>"
        QString payloadSHA256;
        QString program; // installed as "TobrinQt"
        QString helper;  // installed as "TobrinUpdateHelper"
        // What the installer leaves: the new program's mode and owner (a user
        // id; empty: the installer's own) and its folder's mode.
        QString programMode = QStringLiteral("700");
        QString programOwner{};
        QString folderMode = QStringLiteral("700");
        // A folder the installer removes once it has put everything in place
        // (an older version's, say); empty: none.
        QString removeFolder{};
    };

    // The script; empty when a baked text holds a single quote.
    static QByteArray script(Mode mode, const Target &target, int exitCode = 2);
};

} // namespace TobrinTest
