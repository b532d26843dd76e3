#pragma once

#include <QString>
#include <QStringView>

// Names shared by the update service, the signed release, the installer and
// both programs. The signed and wire forms keep the service's own spelling;
// the program names are this platform's.
namespace TobrinSoftware::Platform {

// Signed release fields and service paths.
inline constexpr QStringView kPlatform = u"windows-x64";
inline constexpr QStringView kReleaseDocumentPath = u"app/qt/windows-x64/releases-v1.json";
inline constexpr QStringView kInstallerPathPrefix = u"app/qt/windows-x64/";

// "TobrinQt-setup-<sequence>.exe": the installer named by a release.
QString installerFileName(qint64 sequence);

// Install layout below the user's data folder.
inline constexpr QStringView kInstallRootSuffix = u"/Programs/Quorvale/TobrinQt";
inline constexpr QStringView kInstallStateFile = u"install-state.ini";
inline constexpr QStringView kRecoveryMarker = u"install-recovery";
inline constexpr QStringView kVersionsFolder = u"versions";
inline constexpr QStringView kMainProgram = u"TobrinQt";
inline constexpr QStringView kUpdateHelperProgram = u"TobrinUpdateHelper";
// The largest installed program the hand-off reads (512 MiB).
inline constexpr qint64 kMaxProgramBytes = 536870912;
// The helper's result in its stage.
inline constexpr QStringView kHandoffResultFile = u"handoff-result.json";
// What the helper leaves for the next program when nothing was installed.
inline constexpr QStringView kUpdateNoticeFile = u"update-notice.json";

// "update-<uuid>": a stage the program made.
bool isStageName(const QString &name);

// "<sequence>-<first 16 digest digits>": the folder of one installed version.
QString versionDirName(qint64 sequence, const QString &payloadSHA256);

// Hand-off events: "TobrinK7Update-<uuid>" + one of the suffixes.
inline constexpr QStringView kEventPrefix = u"TobrinK7Update-";
inline constexpr QStringView kReadySuffix = u"-ready";
inline constexpr QStringView kCancelSuffix = u"-cancel";
inline constexpr QStringView kCommitSuffix = u"-commit";

QString handoffEventBaseName(const QString &handoffUuid);

// The hand-off UUID as the helper's command line carries it: the program's
// one UUID rule (core's isCanonicalUuid), so the nil UUID is refused too.
bool isHandoffUuid(const QString &text);

} // namespace TobrinSoftware::Platform
