#pragma once

#include "testing/temproot.h"

#include <QDir>
#include <QDirIterator>
#include <QProcessEnvironment>
#include <QStringList>

// A home of its own for a real run of the program: HOME, the XDG folders
// and TMPDIR all point into one temporary root.
namespace AppTest {

struct IsolatedHome
{
    TobrinTest::TempRoot root;
    // With a linked parent every folder lies below "linked", a symbolic link
    // to "real" (as /home -> var/home, or a home moved to another disk).
    QString parent;

    enum Parent {
        Plain,
        Linked
    };
    explicit IsolatedHome(Parent kind = Plain)
    {
        if (kind == Plain)
            return;
        parent = QStringLiteral("linked/");
        QDir().mkpath(root.filePath(QStringLiteral("real")));
        QFile::link(root.filePath(QStringLiteral("real")), root.filePath(QStringLiteral("linked")));
    }

    QString at(const QString &name) const { return root.filePath(parent + name); }
    // The same folder without the link, as the program resolves it.
    QString resolved(const QString &name) const
    {
        return root.filePath((parent.isEmpty() ? QString() : QStringLiteral("real/")) + name);
    }
    QString home() const { return at(QStringLiteral("home")); }
    QString dataHome() const { return at(QStringLiteral("data")); }
    QString cacheHome() const { return at(QStringLiteral("cache")); }
    QString tmp() const { return at(QStringLiteral("tmp")); }
    QString guestFolder() const { return dataHome() + QStringLiteral("/QuorvaleTobrin/TobrinQt/f1-guest"); }

    QProcessEnvironment environment() const
    {
        for (const QString &dir : {home(), dataHome(), cacheHome(), tmp(), at(QStringLiteral("config")),
                                   at(QStringLiteral("runtime"))})
            QDir().mkpath(dir);
        QFile::setPermissions(at(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), at(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), at(QStringLiteral("runtime")));
        env.insert(QStringLiteral("TMPDIR"), tmp());
        return env;
    }

    // environment(), on this X display alone.
    QProcessEnvironment x11Environment(const QString &display) const
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // Files below a folder, relative to it.
    static QStringList filesBelow(const QString &dir)
    {
        QStringList files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(dir).relativeFilePath(it.next()));
        files.sort();
        return files;
    }
};

} // namespace AppTest
