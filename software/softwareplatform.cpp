/*
 * Builds and checks the names that the update steps must agree on, as plain string work without
 * touching files.
 */
#include "software/softwareplatform.h"

#include "core/filesafety.h"

namespace TobrinSoftware::Platform {

QString installerFileName(qint64 sequence)
{
    return QStringLiteral("TobrinQt-setup-%1.exe").arg(sequence);
}

QString versionDirName(qint64 sequence, const QString &payloadSHA256)
{
    // Sequence 12 and a digest starting 0123456789abcdef give "12-0123456789abcdef"; a digest
    // shorter than 16 characters is used whole.
    return QString::number(sequence) + u'-' + payloadSHA256.left(16);
}

QString handoffEventBaseName(const QString &handoffUuid)
{
    return kEventPrefix + handoffUuid;
}

bool isStageName(const QString &name)
{
    const QStringView prefix = u"update-";
    return name.startsWith(prefix)
        && TobrinCore::isCanonicalUuid(name.sliced(prefix.size()), TobrinCore::NilUuid::Accepted);
}

bool isHandoffUuid(const QString &text)
{
    return TobrinCore::isCanonicalUuid(text);
}

} // namespace TobrinSoftware::Platform
