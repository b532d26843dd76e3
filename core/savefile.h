#pragma once

#include "core/filesafety.h"
#include "core/handle.h"

#include <QFile>
#include <QString>

namespace TobrinCore {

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
    // keeps its old content; a failed folder sync after it is a failure too.
    // With ExistingTarget::Refuse a file that is at the target by then is
    // kept, and the commit fails.
    QString commit();
    // Removes the copy; the target stays as it was.
    void cancel();

    // The prefix of every copy of `fileName`; a UUID completes it.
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
    HandleHolder m_folder;
    Copy m_copy;
};

} // namespace TobrinCore
