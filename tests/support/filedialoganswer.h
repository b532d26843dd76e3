#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <functional>

namespace TobrinTest {

// Answers the next modal file dialog once it shows (Qt's own dialog: run
// with an empty QT_QPA_PLATFORMTHEME), noting its title and filters.
struct FileDialogAnswer
{
    QString title;
    QStringList filters;

    void next(const std::function<void(QFileDialog *)> &answer)
    {
        auto *timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, answer] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            timer->deleteLater();
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            answer(dialog);
        });
        timer->start();
    }

    // Picks a file or folder and accepts the dialog.
    static void pick(QFileDialog *dialog, const QString &path)
    {
        dialog->setDirectory(QFileInfo(path).absolutePath());
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    }
};

} // namespace TobrinTest
