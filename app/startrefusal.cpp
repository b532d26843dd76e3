/*
 * Explains to the user why the program stops before its event loop. The builders turn a failed
 * store or an incomplete program into a StartRefusal; refuseStart prints it, may show it in a box
 * and hands back the exit code. A message box needs a QApplication, so one must exist by then.
 */
#include "app/startrefusal.h"

#include "app/shellinfo.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "core/storefiles.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace TobrinApp {

// The box text says that the file was not changed, so use this only for a store that left it
// alone.
StartRefusal storeRefusal(int exitCode, const QString &error, const QString &path, const QString &subject,
                          const QString &freshStart)
{
    StartRefusal refusal;
    refusal.exitCode = exitCode;
    refusal.errorLine = error + u'\n';
    refusal.title = kStartStoppedTitle;
    refusal.boxText = subject + QStringLiteral("无法打开，豆团没有启动，也没有改动这个文件。\n\n") + error
        + QStringLiteral("\n\n文件：") + path
        + QStringLiteral("\n\n如果文件已损坏，可以先把它移到别的文件夹保存，再重新启动豆团：") + freshStart;
    return refusal;
}

StartRefusal farmRefusal(const TobrinStores::FarmStore &farm)
{
    return storeRefusal(ExitFarmUnusable, farm.error(), farm.documentPath(), QStringLiteral("农场存档"),
                        QStringLiteral("豆团会新建一份农场存档。"));
}

// The path is put together from the data root and the file's name, so dataRoot must be the folder
// the settings were opened from.
StartRefusal toolsRefusal(const TobrinStores::LocalTools &tools, const QString &dataRoot)
{
    return storeRefusal(ExitToolsUnusable, tools.error(),
                        QDir(dataRoot).absoluteFilePath(TobrinCore::kLocalToolsFile.documentName()),
                        QStringLiteral("陪伴设置"), QStringLiteral("豆团会用默认的陪伴设置启动。"));
}

// errorLine stays empty, so refuseStart prints nothing and the code appears only in the box.
StartRefusal programRefusal(int exitCode)
{
    StartRefusal refusal;
    refusal.exitCode = exitCode;
    refusal.title = kStartStoppedTitle;
    refusal.boxText = QStringLiteral("豆团的程序文件不完整，没有启动。请重新安装豆团。\n\n（退出代码 %1）")
                          .arg(exitCode);
    return refusal;
}

void printStopLine(const QString &line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

int refuseStart(const StartRefusal &refusal, bool checkUi)
{
    // Printed before the platform is tested, so a run without a box still leaves its reason.
    std::fputs(refusal.errorLine.toLocal8Bit().constData(), stderr);
    const QString platform = QGuiApplication::platformName();
    if (checkUi || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return refusal.exitCode;
    QMessageBox box(QMessageBox::Critical, refusal.title, refusal.boxText, QMessageBox::Ok);
    // The path is there to be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // exec runs an event loop of its own, so the box works although the application's has not
    // started.
    box.exec();
    return refusal.exitCode;
}

} // namespace TobrinApp
