#pragma once

#include "software/softwareupdatecontroller.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>

class QCoreApplication;

namespace TobrinApp {

// One change signal the software update watches: connects the handler to it
// with the given context.
using ChangeSource = std::function<void(QObject *context, const std::function<void()> &handler)>;

template<typename Sender, typename Signal> ChangeSource changeSource(const Sender *sender, Signal signal)
{
    return [sender, signal](QObject *context, const std::function<void()> &handler) {
        QObject::connect(sender, signal, context, [handler] { handler(); });
    };
}

// What the start-up hands the software update; the defaults are the built-in
// service, key and driver.
struct SoftwareStartup
{
    QString dataRoot;
    std::function<bool()> idle;  // softwareUpdateIdle over the program's objects
    QList<ChangeSource> changes; // re-evaluate on each, in this order
    QUrl serviceUrl;
    QByteArray signingKeyBase64;
    TobrinSoftware::SoftwareUpdateController::DriverFactory factory;
    std::FILE *errors = stderr;

    SoftwareStartup();
};

// Builds the update controller, stops it on the application's quit signal and
// connects the change signals; any failure prints one line and leaves the
// program without software updates (null).
std::unique_ptr<TobrinSoftware::SoftwareUpdateController> startSoftwareUpdate(QCoreApplication &app,
                                                                              const SoftwareStartup &startup);

} // namespace TobrinApp
