#include "software/softwareplatform.h"

#include <QRegularExpression>

namespace TobrinSoftware::Platform {

QString installerFileName(qint64 sequence)
{
    return QStringLiteral("TobrinQt-setup-%1.exe").arg(sequence);
}

QString versionDirName(qint64 sequence, const QString &payloadSHA256)
{
    return QString::number(sequence) + u'-' + payloadSHA256.left(16);
}

QString handoffEventBaseName(const QString &handoffUuid)
{
    return kEventPrefix + handoffUuid;
}

bool isHandoffUuid(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("\\A[a-f0-9-]{36}\\z"));
    return form.match(text).hasMatch();
}

} // namespace TobrinSoftware::Platform
