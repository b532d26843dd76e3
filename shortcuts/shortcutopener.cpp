#include "shortcuts/shortcutopener.h"

#include "shortcuts/localitem.h"
#include "shortcuts/shortcutlog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace TobrinShortcuts {

bool openShortcutTarget(const QUrl &url)
{
    if (url.isLocalFile() && isProgramFile(url.toLocalFile())) {
        const QString program = url.toLocalFile();
        if (QProcess::startDetached(program, {}, QFileInfo(program).absolutePath()))
            return true;
        qCWarning(lcShortcuts, "A shortcut program did not start");
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace TobrinShortcuts
