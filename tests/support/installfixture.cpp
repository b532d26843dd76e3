/*
 * Builds an installation below a temporary root and leads the code under test to it through
 * environment variables. Variable changes go through setVariable, which records the earlier value
 * so that the destructor can put it back. The constructor prepares the data and runtime folders,
 * and install then writes a state file and the program in the folder that this state names.
 * Failures come back as false or an empty path, so callers have to check them.
 */
#include "installfixture.h"

#include "testing/temproot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace TobrinTest {

InstallFixture::InstallFixture(const TempRoot &root)
    : m_installRoot(root.filePath(QStringLiteral("data/Programs/Quorvale/TobrinQt")))
{
    setVariable("XDG_DATA_HOME", root.filePath(QStringLiteral("data")));
    // The checks stop at the first failure, so no folder is made below an invalid root.
    m_valid = root.isValid() && QDir().mkpath(m_installRoot) && moveRuntimeDirectory(root.path());
}

InstallFixture::~InstallFixture()
{
    // In reverse, so that a variable changed twice gets its first value back.
    std::for_each(m_previous.crbegin(), m_previous.crend(), [](const auto &variable) {
        if (variable.second)
            qputenv(variable.first.constData(), *variable.second);
        else
            qunsetenv(variable.first.constData());
    });
}

void InstallFixture::setVariable(const char *name, const std::optional<QString> &value)
{
    // Keeps an unset variable apart from one set to an empty value; qgetenv alone returns an empty
    // array for both.
    m_previous.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    if (value)
        qputenv(name, QFile::encodeName(*value));
    else
        qunsetenv(name);
}

bool InstallFixture::moveRuntimeDirectory(const QString &folder)
{
    const QString runtime = folder + QStringLiteral("/runtime");
    // The mode is set explicitly because what mkpath gives depends on the umask. The variable
    // changes only after both steps succeed, so a failure leaves the earlier runtime folder in
    // force.
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    setVariable("XDG_RUNTIME_DIR", runtime);
    m_runtimeDirectory = runtime;
    return true;
}

bool InstallFixture::runtimeInTemporaryFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    setVariable("XDG_RUNTIME_DIR", std::nullopt);
    setVariable("TMPDIR", folder);
    // The new runtime folder is not made here, so runtimeDirectory() stays empty until
    // moveRuntimeDirectory succeeds again.
    m_runtimeDirectory.clear();
    return true;
}

QString InstallFixture::statePath() const
{
    return m_installRoot + QStringLiteral("/install-state.ini");
}

// Hashes a fixed text, not the program that install writes, so the digest stays the same whatever
// the program holds.
QString InstallFixture::defaultPayloadSHA256()
{
    return QString::fromLatin1(
        QCryptographicHash::hash("tobrin payload 0.2.1", QCryptographicHash::Sha256).toHex());
}

QByteArray InstallFixture::stateText(qint64 sequence, const QString &businessVersion,
                                     const QString &payloadSHA256)
{
    // %1 is used twice: sequence 1 and a digest starting with 0123456789abcdef give
    // "VersionDir=1-0123456789abcdef". The texts go in with a single arg call, so a "%3" inside
    // the business version would not be replaced.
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
    // Repeats the VersionDir rule of stateText, so the two must change together or the state names
    // a folder that does not exist.
    const QString folder = m_installRoot
        + QStringLiteral("/versions/%1-%2").arg(sequence).arg(payload.left(16));
    const QString path = folder + QStringLiteral("/TobrinQt");
    QFile file(path);
    // The state is written first, so it may already have been replaced when a later step fails and
    // the result is empty.
    const bool written = writeState(stateText(sequence, businessVersion, payload)) && QDir().mkpath(folder)
        && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(program) == program.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return written ? path : QString();
}

} // namespace TobrinTest
