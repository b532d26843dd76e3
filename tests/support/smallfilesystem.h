#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace TobrinTest {

// A 64 KiB tmpfs mounted for one test. Only root may mount; elsewhere, or
// where the kernel refuses, mounted() is false.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &path, bool readOnly);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }

    // Takes all space left with one file; true once the kernel said it is full.
    bool fill() const;
    // Mounts it read-only from now on, as the kernel does with a failing
    // disk; refused while a file on it is open for writing.
    bool makeReadOnly() const;

private:
    QByteArray m_path;
    bool m_mounted = false;
};

// A writer for the save-file test seams: swaps the save file's descriptor for
// a read-only one on the same file, so the buffered bytes fail to reach it
// when flushed, as on a full disk.
qint64 writeThenFailFlush(QIODevice &device, const QByteArray &bytes);

} // namespace TobrinTest
