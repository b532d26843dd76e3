/*
 * Records driver calls in a Log that the test owns, and answers busy() and canInstall() from the
 * same Log. The Log must outlive the driver, whose destructor still writes to it.
 */
#pragma once

#include "software/softwaredriver.h"

#include <QList>
#include <QUrl>

namespace TobrinTest {

// A driver that records what it is asked and reports what the test says.
struct FakeDriver final : TobrinSoftware::SoftwareDriver
{
    struct Log
    {
        QList<QUrl> checks;
        int cancels = 0;
        int installs = 0;
        bool destroyed = false;
        bool busy = false;
        bool canInstall = false;
        TobrinSoftware::StatusCallback status;
    };

    explicit FakeDriver(Log *log)
        : log(log)
    { }
    ~FakeDriver() override { log->destroyed = true; }
    bool busy() const override { return log->busy; }
    void check(const QUrl &address) override
    {
        log->checks.append(address);
        // Nothing here finishes a check, so the driver stays busy until cancel() or until the test
        // clears the flag.
        log->busy = true;
    }
    void cancel() override
    {
        ++log->cancels;
        log->busy = false;
        log->canInstall = false;
    }
    bool canInstall() const override { return log->canInstall; }
    void install() override { ++log->installs; }
    bool canShowUpdateWindow() const override { return false; }
    void showUpdateWindow() override { }

    Log *log;
};

} // namespace TobrinTest
