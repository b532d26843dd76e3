#pragma once

#include "core/filesafety.h"
#include "core/handle.h"

#include <QFile>
#include <QString>

namespace TobrinCore {

// Syncs a folder held open, so that the names made in it and removed from it
// outlive a power cut. 0 when done, and when the file system cannot sync a
// folder at all (EINVAL, as some network and FUSE mounts answer: there is
// nothing more to do); otherwise the errno.
int syncFolder(int folder);
// The same for the folder at a path.
int syncFolderAt(const QString &folder);

// Removes the entry at the path, never what a link there leads to and never a
// folder, and syncs the folder that held it. Nothing at the path counts as
// removed. The one way the program removes a file of its own.
DiskChange removeFileDurably(const QString &path);

// The one way the program replaces a whole file. The bytes go into a copy
// beside the target, "<name>.tobrin-saving-<uuid>", a name no person or other
// program picks, so that a copy a kill left behind can be told from the
// user's own files; commit() syncs the copy, renames it over the target and
// syncs the folder, so that a save reported as done survives a power cut.
// The folder is held from open() on: the copy is made, renamed and synced in
// that very folder. Anything but a commit removes the copy.
class SaveFile
{
public:
    explicit SaveFile(const QString &path, WrittenMode mode = WrittenMode::AsSaveFile,
                      ExistingTarget existing = ExistingTarget::Replace);
    ~SaveFile();
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    // Makes the copy and opens it for writing. Empty when it is open;
    // otherwise a short English reason for a log.
    QString open();
    // The open copy; what is written here is what commit() puts in place.
    QIODevice &device() { return m_copy; }
    // Empty when the copy replaced the target and the folder is synced;
    // otherwise why not. Before the rename the copy goes and the target
    // keeps its old content; a failed folder sync after it is a failure too,
    // with the new content in place (placed()). With ExistingTarget::Refuse a
    // file that is at the target by then is kept, and the commit fails.
    QString commit();
    // After a commit: the copy took the target's name, whether or not the
    // folder sync after it passed.
    bool placed() const { return m_placed; }
    // The errno of the last failure, where the system gave one; else 0.
    int error() const { return m_error; }
    // Removes the copy; the target stays as it was.
    void cancel();

    // The prefix of every copy of `fileName`; a UUID completes it. A name
    // too long to carry it gets a short hidden prefix made from its digest,
    // so its copy fits the file system's name limit and is still its own.
    static QString copyPrefix(const QString &fileName);

private:
    // Renames the copy to the target's name as the ExistingTarget asks;
    // 0 or the errno of the failure.
    int putInPlace(const QByteArray &targetName) const;

    // Opened from the descriptor that made it, and still named by its path.
    class Copy : public QFile
    {
    public:
        QString fileName() const override { return path; }
        QString path;
    };

    QString m_path;
    QString m_copyName;
    WrittenMode m_mode;
    ExistingTarget m_existing;
    // Records a failure's errno and gives its reason.
    QString failed(const char *what, int error);

    HandleHolder m_folder;
    Copy m_copy;
    bool m_placed = false;
    int m_error = 0;
};

} // namespace TobrinCore
