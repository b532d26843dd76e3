#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace TobrinTest {

// A temporary directory whose absolute path contains no symbolic link, since
// the stores refuse linked paths and the system temp folder may be one.
class TempRoot
{
public:
    // The root is made below the base folder, the system temp folder by default.
    explicit TempRoot(const QString &base = {});
    bool isValid() const;
    QString path() const { return m_path; }
    // Absolute path of an entry below the root.
    QString filePath(const QString &relative) const;

    // Writes bytes to a file below the root, creating parent folders.
    bool write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Permission bits of the item itself (a final link is not followed); 0 when
// it is absent.
mode_t modeOf(const QString &path);

} // namespace TobrinTest
