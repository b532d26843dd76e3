/*
 * Gives a program under test its own set of folders and the environment that points to them. The
 * path methods only compute names; environment() creates the folders, so it is called before
 * anything expects them to exist. filesBelow() then lists what a run left behind.
 */
#pragma once

#include "temproot.h"

#include <QDir>
#include <QDirIterator>
#include <QProcessEnvironment>
#include <QStringList>

// A home of its own for a real run of the program: HOME, the XDG folders
// and TMPDIR all point into one temporary root.
namespace AppTest {

struct IsolatedHome {
    // Owns the folder tree, which is removed with this object, so it must outlive the programs
    // using it. It also makes the struct non-copyable.
    TobrinTest::TempRoot root;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString dataHome() const { return root.filePath(QStringLiteral("data")); }
    QString cacheHome() const { return root.filePath(QStringLiteral("cache")); }
    QString tmp() const { return root.filePath(QStringLiteral("tmp")); }
    QString guestFolder() const { return dataHome() + QStringLiteral("/QuorvaleTobrin/TobrinQt/f1-guest"); }

    QProcessEnvironment environment() const
    {
        for (const QString &dir : {home(), dataHome(), cacheHome(), tmp(), root.filePath(QStringLiteral("config")),
                                   root.filePath(QStringLiteral("runtime"))})
            QDir().mkpath(dir);
        // The XDG rules require the runtime folder to be accessible to its owner only, mode 0700.
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Starts from the test's own environment, so PATH and DISPLAY carry over and only the
        // variables below are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("TMPDIR"), tmp());
        return env;
    }

    // Files below a folder, relative to it.
    static QStringList filesBelow(const QString &dir)
    {
        QStringList files;
        // Hidden includes dot files, and System adds entries such as sockets and broken links.
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(dir).relativeFilePath(it.next()));
        // Directory order is unspecified; sorting makes lists comparable between runs.
        files.sort();
        return files;
    }
};

} // namespace AppTest
