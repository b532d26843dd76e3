/*
 * Creates a uniquely named temporary folder and resolves its real path once into m_path, to which
 * filePath(), write() and read() join their relative names. Callers check isValid() first, because
 * an empty m_path would turn "a" into "/a".
 */
#include "testing/temproot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace TobrinTest {

namespace {
QString linkFreeTemplate(const QString &base)
{
    const QString folder = QDir(base.isEmpty() ? QDir::tempPath() : base).canonicalPath();
    return folder + QStringLiteral("/tobrin-test-XXXXXX");
}
} // namespace

TempRoot::TempRoot(const QString &base)
    : m_dir(linkFreeTemplate(base))
{
    if (m_dir.isValid())
        m_path = QDir(m_dir.path()).canonicalPath();
}

bool TempRoot::isValid() const
{
    return m_dir.isValid() && !m_path.isEmpty();
}

QString TempRoot::filePath(const QString &relative) const
{
    return m_path + QLatin1Char('/') + relative;
}

bool TempRoot::write(const QString &relative, const QByteArray &bytes) const
{
    const QString path = filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray TempRoot::read(const QString &relative) const
{
    // An unreadable file and an empty one both give an empty array.
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

mode_t modeOf(const QString &path)
{
    struct stat info
    { };
    // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100644 gives
    // 0644.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace TobrinTest
