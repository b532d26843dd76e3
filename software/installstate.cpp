/*
 * Turns the raw bytes of an install state into an InstallState, or refuses them at the first
 * broken rule. The text is first split into a key/value table, then the key set is checked as a
 * whole, and after that the values are checked and copied. The folder name must agree with the
 * sequence and digest in the same bytes.
 */
#include "software/installstate.h"

#include "software/metadatarules_p.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"

#include <QHash>
#include <QStringList>

namespace TobrinSoftware {

namespace {

constexpr qsizetype kMaxStateBytes = 4095;
constexpr qint64 kMaxSequence = 2147483647;

// Key/value lines below the one "[Install]" header; blank lines ignored.
QHash<QString, QString> readEntries(const QByteArray &bytes)
{
    QHash<QString, QString> entries;
    bool headerSeen = false;
    const QStringList lines = QString::fromLatin1(bytes).split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!headerSeen) {
            requireMetadata(line == QLatin1String("[Install]"));
            headerSeen = true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        requireMetadata(equals >= 1);
        const QString key = line.left(equals);
        // QHash::insert would overwrite the earlier value, and the later key-set check could not
        // notice, so a repeated key has to be refused here.
        requireMetadata(!entries.contains(key));
        entries.insert(key, line.mid(equals + 1));
    }
    return entries;
}

qint64 requireCanonicalSequence(const QString &text)
{
    bool ok = false;
    const qint64 sequence = text.toLongLong(&ok);
    // Converting back refuses other spellings of the same number: "7" passes, while "007" parses
    // as 7 but does not equal the text.
    requireMetadata(ok && sequence >= 1 && sequence <= kMaxSequence && QString::number(sequence) == text);
    return sequence;
}

} // namespace

InstallState parseInstallState(const QByteArray &bytes)
{
    requireMetadata(!bytes.isEmpty() && bytes.size() <= kMaxStateBytes && !bytes.contains('\0'));
    const QHash<QString, QString> entries = readEntries(bytes);
    QStringList keys = entries.keys();
    // A QHash has no fixed order, so sorting is needed before the comparison with the alphabetical
    // list; a missing or extra key fails it.
    keys.sort();
    requireMetadata(keys
                    == QStringList{QStringLiteral("BusinessVersion"), QStringLiteral("PayloadSHA256"),
                                   QStringLiteral("Schema"), QStringLiteral("Sequence"),
                                   QStringLiteral("VersionDir")});
    requireMetadata(entries.value(QStringLiteral("Schema")) == QLatin1String("tobrin-qt-install/v1"));

    InstallState state;
    state.sequence = requireCanonicalSequence(entries.value(QStringLiteral("Sequence")));
    state.businessVersion = entries.value(QStringLiteral("BusinessVersion"));
    requireMetadata(Rules::matchesWhole(state.businessVersion,
                                        Rules::kVersionPattern + QStringLiteral("/build[1-9][0-9]{0,8}")));
    // The pattern above allows no slash before "/build", so the first match is the separator: in
    // "1.2.3/build45" it is at 5, and mid(11) gives 45. At most nine digits follow, which fit an
    // int.
    state.build = state.businessVersion.mid(state.businessVersion.indexOf(u"/build") + 6).toInt();
    state.payloadSHA256 = entries.value(QStringLiteral("PayloadSHA256"));
    requireMetadata(Rules::isSha256Hex(state.payloadSHA256));
    state.versionDir = entries.value(QStringLiteral("VersionDir"));
    requireMetadata(state.versionDir == Platform::versionDirName(state.sequence, state.payloadSHA256));
    return state;
}

} // namespace TobrinSoftware
