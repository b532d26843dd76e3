#pragma once

#include <QString>
#include <QStringList>

// The program's names and fixed texts, in one place for main and the tests.
namespace TobrinApp {

inline const QString kOrganization = QStringLiteral("QuorvaleTobrin");
inline const QString kApplication = QStringLiteral("TobrinQt");
inline const QString kDisplayName = QStringLiteral("豆团");
inline const QString kVersion = QStringLiteral("0.2.1");
inline constexpr int kBuildNumber = 17;
inline const QString kGuestFolder = QStringLiteral("/f1-guest");
inline const QString kUpdatesFolder = QStringLiteral("/updates");
inline const QString kSocialFolder = QStringLiteral("/social");
inline const QString kBundleFolder = QStringLiteral("EncryptedAssets");
inline const QString kMainQml = QStringLiteral("qrc:/tobrin/Main.qml");
// The parts of the main window that Main.qml makes from files of their own
// once the window is made: the start asks for them early, after the window's
// own documents, so they compile while the window is being made.
inline const QStringList kFirstViewParts = {QStringLiteral("qrc:/tobrin/farm/FarmView.qml"),
                                            QStringLiteral("qrc:/tobrin/pet/PetPanel.qml")};
inline const QString kIconResource = QStringLiteral(":/tobrin/assets/AppIcon.png");

// Exit codes of the program.
enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 1,
    ExitCheckOutputAlone = 2,
    ExitFarmUnusable = 3,
    ExitNoDisplay = 4,
    ExitDisplayLost = 5,
    ExitNoRootObject = 6,
    ExitRootNotWindow = 7,
    ExitCheckFailed = 8,
    ExitEvidenceNotWritten = 10,
    ExitToolsUnusable = 11,
    ExitPetWindowMissing = 14,
    ExitWindowRefusedClose = 18,
    ExitNoTargetProvider = 21,
    ExitBackupStopped = 22,
};

} // namespace TobrinApp
