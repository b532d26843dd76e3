#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// A stand-in update helper for the program's side of the hand-off. It sets
// "-ready" (unless "<control>/no-ready" exists), then waits: on commit it
// writes "commit" to "<control>/seen" and exits 0; on cancel it writes
// "cancel" there and exits once "<control>/go" exists; "<control>/exit" makes
// it exit with 3 at once, and so does the control folder's removal.
namespace TobrinTest {

inline QByteArray stubHelperScript(const QString &control)
{
    return QByteArrayLiteral(R"(#!/bin/sh
ctl=')") + QFile::encodeName(control)
        + QByteArrayLiteral(R"('
ev="$XDG_RUNTIME_DIR/TobrinK7Update-$4"
[ -e "$ctl/no-ready" ] || printf 1 > "$ev-ready"
while :; do
    if [ -s "$ev-commit" ]; then echo commit > "$ctl/seen"; exit 0; fi
    if [ -s "$ev-cancel" ]; then
        echo cancel > "$ctl/seen"
        while [ ! -e "$ctl/go" ] && [ -d "$ctl" ]; do sleep 0.02; done
        exit 0
    fi
    [ -e "$ctl/exit" ] && exit 3
    [ -d "$ctl" ] || exit 4
    sleep 0.02
done
)");
}

// Writes the stub as "TobrinUpdateHelper" (0700) into the folder.
inline bool writeStubHelper(const QString &folder, const QString &control)
{
    QFile file(folder + QStringLiteral("/TobrinUpdateHelper"));
    const QByteArray script = stubHelperScript(control);
    return QDir().mkpath(folder) && QDir().mkpath(control)
        && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(script) == script.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace TobrinTest
