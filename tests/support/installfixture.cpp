#include "installfixture.h"

#include "testing/temproot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace TobrinTest {

InstallFixture::InstallFixture(const TempRoot &root)
    : m_previousDataHome(qgetenv("XDG_DATA_HOME"))
    , m_previousRuntimeDir(qgetenv("XDG_RUNTIME_DIR"))
    , m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    , m_hadRuntimeDir(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    , m_installRoot(root.filePath(QStringLiteral("data/Programs/Quorvale/TobrinQt")))
    , m_runtimeDirectory(root.filePath(QStringLiteral("runtime")))
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeDirectory));
    m_valid = root.isValid() && QDir().mkpath(m_installRoot) && QDir().mkpath(m_runtimeDirectory)
        && QFile::setPermissions(m_runtimeDirectory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

InstallFixture::~InstallFixture()
{
    if (m_hadDataHome)
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
    if (m_hadRuntimeDir)
        qputenv("XDG_RUNTIME_DIR", m_previousRuntimeDir);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

QString InstallFixture::statePath() const
{
    return m_installRoot + QStringLiteral("/install-state.ini");
}

QString InstallFixture::defaultPayloadSHA256()
{
    return QString::fromLatin1(
        QCryptographicHash::hash("tobrin payload 0.2.1", QCryptographicHash::Sha256).toHex());
}

QByteArray InstallFixture::stateText(qint64 sequence, const QString &businessVersion,
                                     const QString &payloadSHA256)
{
    const QString text = QStringLiteral("[Install]\nSchema=tobrin-qt-install/v1\nSequence=%1\n"
                                        "BusinessVersion=%2\nPayloadSHA256=%3\nVersionDir=%1-%4\n")
                             .arg(sequence)
                             .arg(businessVersion, payloadSHA256, payloadSHA256.left(16));
    return text.toLatin1();
}

bool InstallFixture::writeState(const QByteArray &bytes) const
{
    QFile file(statePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString InstallFixture::install(qint64 sequence, const QString &businessVersion, const QByteArray &program)
{
    const QString payload = defaultPayloadSHA256();
    const QString folder = m_installRoot
        + QStringLiteral("/versions/%1-%2").arg(sequence).arg(payload.left(16));
    const QString path = folder + QStringLiteral("/TobrinQt");
    QFile file(path);
    const bool written = writeState(stateText(sequence, businessVersion, payload)) && QDir().mkpath(folder)
        && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(program) == program.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return written ? path : QString();
}

} // namespace TobrinTest
