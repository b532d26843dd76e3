/*
 * Generates a shell script that plays an installer and parses the log such a script leaves.
 * script() fills a template for one mode and target; when run, the script needs a /LOG= argument
 * and writes its pid, folder and arguments there before doing anything else. readStartRecord()
 * turns those lines back into a record, and a closing "finished" line shows that the script
 * reached its end.
 */
#include "fakeinstaller.h"

#include <QFile>

namespace TobrinTest {

namespace {

// These words must match the ones the script tests for. "install" and "wrong-version" have no
// branch there and run through to the end.
const char *modeName(FakeInstaller::Mode mode)
{
    switch (mode) {
    case FakeInstaller::Mode::Install:
        return "install";
    case FakeInstaller::Mode::Exit:
        return "exit";
    case FakeInstaller::Mode::LeaveMarker:
        return "leave-marker";
    case FakeInstaller::Mode::WrongVersion:
        return "wrong-version";
    case FakeInstaller::Mode::WrongExecutable:
        return "wrong-executable";
    case FakeInstaller::Mode::Killed:
        return "killed";
    case FakeInstaller::Mode::Sleep:
        return "sleep";
    }
    return "";
}

// The install-recovery marker exists from before the first copy until the new state is in place,
// so a run that stops in between leaves it behind. The state is written to a .new file and
// renamed, so a reader never finds it half written. Exit codes 91 to 99 tell which step failed.
// Sleep mode uses exec, so the logged pid stays that of the sleeping process.
const char kScript[] = R"script(#!/bin/sh
log=
for argument in "$@"; do
    case "$argument" in /LOG=*) log=${argument#/LOG=} ;; esac
done
[ -n "$log" ] || exit 91
{
    echo "pid=$$"
    echo "cwd=$(pwd)"
    for argument in "$@"; do echo "arg=$argument"; done
} > "$log" || exit 92
# Installers talk: standard output and error must lead somewhere harmless.
echo "installing ($$)"
echo "installing ($$)" >&2
root='@ROOT@'
dir="$root/versions/@DIR@"
mode=@MODE@
case $mode in
    exit) exit @CODE@ ;;
    killed) kill -KILL $$ ;;
    sleep) exec sleep 600 ;;
esac
: > "$root/install-recovery" || exit 93
[ $mode = leave-marker ] && exit @CODE@
mkdir -p "$dir/EncryptedAssets" || exit 94
cp '@PROGRAM@' "$dir/TobrinQt" && cp '@HELPER@' "$dir/TobrinUpdateHelper" || exit 95
[ $mode = wrong-executable ] && printf x >> "$dir/TobrinQt"
chmod 700 "$dir/TobrinUpdateHelper" && chmod @PROGRAMMODE@ "$dir/TobrinQt" && chmod @FOLDERMODE@ "$dir" || exit 96
[ -z '@OWNER@' ] || chown '@OWNER@' "$dir/TobrinQt" || exit 96
printf '[Install]\nSchema=tobrin-qt-install/v1\nSequence=%s\nBusinessVersion=%s\nPayloadSHA256=%s\nVersionDir=%s\n' \
    '@SEQUENCE@' '@VERSION@' '@PAYLOAD@' '@DIR@' > "$root/install-state.ini.new" || exit 97
mv -f "$root/install-state.ini.new" "$root/install-state.ini" || exit 98
rm -f "$root/install-recovery" || exit 99
[ -z '@REMOVE@' ] || rm -rf '@REMOVE@' || exit 99
echo finished >> "$log"
exit 0
)script";

} // namespace

QByteArray FakeInstaller::script(Mode mode, const Target &target, int exitCode)
{
    QString version = target.businessVersion;
    // Only the part before the slash changes: "0.2.2/x" becomes "9.9.9/x".
    if (mode == Mode::WrongVersion)
        version = QStringLiteral("9.9.9") + version.mid(version.indexOf(u'/'));
    // Sequence 7 with a digest starting 0123456789abcdef gives the folder 7-0123456789abcdef.
    const QString folder = QStringLiteral("%1-%2").arg(target.sequence).arg(target.payloadSHA256.left(16));
    const QStringList baked{target.installRoot, target.program,      target.helper,     version,
                            target.programMode, target.programOwner, target.folderMode, target.removeFolder};
    // Paths, version and owner land between single quotes in the script, where a quote would end
    // the string early. Such a value gives an empty script, which the caller has to check for.
    for (const QString &text : baked) {
        if (text.contains(u'\''))
            return {};
    }
    QString text = QString::fromLatin1(kScript);
    // The closing @ keeps @PROGRAM@ from matching the start of @PROGRAMMODE@. replace() fills
    // every occurrence, which @DIR@ and @CODE@ need.
    text.replace(u"@ROOT@"_qs, target.installRoot)
        .replace(u"@DIR@"_qs, folder)
        .replace(u"@MODE@"_qs, QLatin1String(modeName(mode)))
        .replace(u"@CODE@"_qs, QString::number(exitCode))
        .replace(u"@PROGRAM@"_qs, target.program)
        .replace(u"@HELPER@"_qs, target.helper)
        .replace(u"@SEQUENCE@"_qs, QString::number(target.sequence))
        .replace(u"@VERSION@"_qs, version)
        .replace(u"@PAYLOAD@"_qs, target.payloadSHA256)
        .replace(u"@PROGRAMMODE@"_qs, target.programMode)
        .replace(u"@FOLDERMODE@"_qs, target.folderMode)
        .replace(u"@OWNER@"_qs, target.programOwner)
        .replace(u"@REMOVE@"_qs, target.removeFolder);
    // Paths must reach the shell in the file system's encoding; readStartRecord() decodes the log
    // the same way.
    return QFile::encodeName(text);
}

StartRecord readStartRecord(const QString &path)
{
    QFile file(path);
    StartRecord record;
    // A log that cannot be opened gives a default record, so a test can poll before the script has
    // started.
    if (!file.open(QIODevice::ReadOnly))
        return record;
    // Only blank lines are dropped. An empty argument is logged as "arg=" and is kept as an empty
    // string.
    const QStringList lines = QFile::decodeName(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(u"pid="))
            record.pid = line.mid(4).toLongLong();
        else if (line.startsWith(u"cwd="))
            record.workingFolder = line.mid(4);
        else if (line.startsWith(u"exe="))
            record.program = line.mid(4);
        else if (line.startsWith(u"arg="))
            record.arguments.append(line.mid(4));
        else if (line == u"finished")
            record.finished = true;
    }
    return record;
}

} // namespace TobrinTest
