/*
 * Builds on disk what a launcher needs for one hand-off and turns those paths into its options and
 * seam. The constructor does the disk work and records the outcome in valid, which a test checks
 * before it calls launcher(). After that, the test and the stub helper talk through files in the
 * control folder.
 */
#pragma once

#include "installfixture.h"
#include "softwarereleasebuilder.h"
#include "stubhelper.h"
#include "testing/temproot.h"
#include "software/softwareupdate_p.h"

#include <QDir>

#include <memory>

namespace TobrinTest {

// An installed build 17 in a temporary root, the stub helper beside it, the
// state folder of a guest, and release 2 signed for it.
struct StageFixture
{
    StageFixture()
        : install(root)
        , program(install.install())
        , appFolder(root.filePath(QStringLiteral("app")))
        , control(root.filePath(QStringLiteral("control")))
        , stateDirectory(root.filePath(QStringLiteral("guest/software-update")))
    {
        valid = install.isValid() && !program.isEmpty() && writeStubHelper(appFolder, control);
    }

    TobrinSoftware::SoftwareDriverOptions options() const
    {
        return {release.publicKey(), stateDirectory, SoftwareReleaseBuilder::kClientBuild};
    }

    TobrinSoftware::Internal::LauncherSeam seam() const
    {
        // The clock reads now through this at each call, so a test may move time later, but the
        // fixture must outlive the launcher.
        return {program, appFolder, {}, TobrinCore::WallSecondsClock([this] { return now; })};
    }

    std::shared_ptr<TobrinSoftware::WindowsInstallLauncher> launcher() const
    {
        return TobrinSoftware::Internal::makeLauncher(options(), seam());
    }

    // The stage folders below the state folder.
    QStringList stages() const
    {
        return QDir(stateDirectory).entryList({QStringLiteral("update-*")}, QDir::AllEntries | QDir::Hidden);
    }

    // "no-ready" must exist before the helper starts, since the stub looks for it once.
    void touch(const QString &name) const { root.write(QStringLiteral("control/") + name, {}); }
    QByteArray seen() const { return root.read(QStringLiteral("control/seen")).trimmed(); }

    // Declaration order matters: install is built from root, and program from install.
    TempRoot root;
    InstallFixture install;
    QString program;
    QString appFolder;
    QString control;
    QString stateDirectory;
    SoftwareReleaseBuilder release;
    qint64 now = SoftwareReleaseBuilder::kNow;
    bool valid = false;
};

} // namespace TobrinTest
