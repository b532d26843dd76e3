#include "shortcuts/targetdialog.h"

#include "shortcuts/shortcutlog.h"

#include <QApplication>
#include <QFileDialog>

namespace TobrinShortcuts {

QString askForLocalTarget(const QString &kind)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcShortcuts, "A target dialog needs a widget application");
        return {};
    }
    if (kind == u"folder") {
        return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("选择文件夹"), QString(),
                                                 QFileDialog::ShowDirsOnly);
    }
    // No "*.exe" filter for programs here: it would hide every program of
    // this platform; the program rule decides at capture.
    const QString title = kind == u"application" ? QStringLiteral("选择应用") : QStringLiteral("选择文件");
    return QFileDialog::getOpenFileName(nullptr, title);
}

} // namespace TobrinShortcuts
