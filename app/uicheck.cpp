/*
 * Runs the interface check in three stages: conditions, optional evidence, closing the window. The
 * first failure decides the exit code. The check works plot 0 of the farm it is given, so that
 * farm must be one that may be changed.
 */
#include "app/uicheck.h"

#include "app/shellinfo.h"
#include "app/startrefusal.h"
#include "tobrin/farm/farmimages.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QQuickWindow>

#include <cstdio>

namespace TobrinApp {

namespace {

// The order matters: the farm is touched only once the other conditions hold, and the plot is
// loosened, sown and watered in turn, stopping at the first refusal. An absent pet function counts
// as passed.
bool conditionsHold(const UiCheckTargets &t)
{
    return !*t.warningsSeen && t.farm->healthy() && t.tools->healthy() && t.schedule->healthy()
        && (!t.petCoreWithoutResources || t.petCoreWithoutResources()) && t.farmSlot->imagePrefix().isEmpty()
        && (!t.desktopPetAway || t.desktopPetAway()) && t.farm->loosen(0)
        && t.farm->sow(0, QStringLiteral("radish")) && t.farm->water(0);
}

bool writeEvidence(const UiCheckTargets &t)
{
    const QImage picture = t.window->grabWindow();
    const QString dir = t.outputDir;
    if (!QDir().mkpath(dir) || picture.isNull() || !picture.save(dir + QStringLiteral("/farm-offscreen.png")))
        return false;
    QFile json(dir + QStringLiteral("/ui-evidence.json"));
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = QJsonDocument(t.status()).toJson(QJsonDocument::Indented);
    // write may only fill QFile's buffer; flushing here makes a full disk fail the check instead
    // of going unnoticed when the file closes.
    return json.write(bytes) == bytes.size() && json.flush() && json.error() == QFileDevice::NoError;
}

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int runUiCheck(const UiCheckTargets &t)
{
    if (!conditionsHold(t)) {
        print(stderr, kUiCheckFailed);
        return ExitCheckFailed;
    }
    if (!t.outputDir.isEmpty() && !writeEvidence(t)) {
        printStopLine(QStringLiteral("Interface check evidence not written to %1").arg(t.outputDir));
        return ExitEvidenceNotWritten;
    }
    print(stdout, kUiCheckPassed);
    // The passed line is already out, so exit code 18 can follow it.
    return t.window->close() ? ExitOk : ExitWindowRefusedClose;
}

} // namespace TobrinApp
