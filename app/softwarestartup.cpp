/*
 * Builds the software update controller from a SoftwareStartup, whose constructor fills in the
 * service, key and driver factory and leaves the data root, idle test and change list to the
 * caller. The finished controller is shut down at quit and re-evaluates on each change source.
 */
#include "app/softwarestartup.h"

#include "app/shellinfo.h"
#include "software/buildsettings.h"

#include <QCoreApplication>

namespace TobrinApp {

SoftwareStartup::SoftwareStartup()
    : serviceUrl(TobrinSoftware::serviceOrigin())
    , signingKeyBase64(TobrinSoftware::releaseSigningKeyBase64())
    , factory(&TobrinSoftware::makeSoftwareDriver)
{ }

std::unique_ptr<TobrinSoftware::SoftwareUpdateController> startSoftwareUpdate(QCoreApplication &app,
                                                                              const SoftwareStartup &startup)
{
    using TobrinSoftware::SoftwareUpdateController;
    try {
        const TobrinSoftware::SoftwareDriverOptions options{
            QByteArray::fromBase64(startup.signingKeyBase64),
            startup.dataRoot + QStringLiteral("/software-update"), kBuildNumber};
        auto controller = std::make_unique<SoftwareUpdateController>(startup.serviceUrl, options,
                                                                     startup.idle, nullptr, startup.factory);
        SoftwareUpdateController *updates = controller.get();
        QObject::connect(&app, &QCoreApplication::aboutToQuit, updates, [updates] { updates->shutdown(); });
        // A source must use the controller as its connection context, as changeSource does, so
        // that the handler's raw pointer is not called after the controller is gone.
        for (const ChangeSource &source : startup.changes)
            source(updates, [updates] { updates->reevaluate(); });
        return controller;
    } catch (...) {
        // Unwinding has already destroyed a controller that was built, and its connections with
        // it.
        std::fputs("Software update configuration unavailable; local application continues.\n",
                   startup.errors);
        return {};
    }
}

} // namespace TobrinApp
