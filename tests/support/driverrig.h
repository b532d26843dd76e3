#pragma once

#include "softwareservice.h"
#include "stagefixture.h"
#include "testing/testcertificate.h"
#include "software/softwareupdate_p.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace TobrinTest {

// A driver on a local software service that serves release 2 and its
// installer, over a real stage; texts and quits are recorded.
struct DriverRig
{
    DriverRig() { setInstaller(QByteArrayLiteral("#!/bin/sh\nexit 0\n") + QByteArray(4096, '#')); }

    void setInstaller(const QByteArray &bytes)
    {
        installer = bytes;
        fixture.release.setInstaller(bytes);
    }

    // Publishes the release and the installer and makes the driver.
    bool start(std::shared_ptr<TobrinSoftware::WindowsInstallLauncher> launcher = {}, bool tls = false)
    {
        if (!fixture.valid || !(tls ? service.listenTls(TestCertificate::make()) : service.listen()))
            return false;
        service.setDocument(fixture.release.document());
        service.setInstaller(QStringLiteral("TobrinQt-setup-2.exe"), installer);
        return makeDriver(std::move(launcher));
    }

    // A new driver on the running service; without a launcher, one for the
    // fixture's program.
    bool makeDriver(std::shared_ptr<TobrinSoftware::WindowsInstallLauncher> launcher = {})
    {
        if (!launcher)
            launcher = fixture.launcher();
        TobrinSoftware::Internal::DriverSeam seam{
            service.origin(), limits, TobrinCore::WallSecondsClock([this] { return fixture.now; })};
        driver = TobrinSoftware::Internal::makeDriver(
            fixture.options(),
            [this](const QString &text) {
                texts.append(text);
                if (onText)
                    onText(text);
            },
            launcher, [this] { ++quits; }, seam);
        return bool(driver);
    }

    QUrl documentUrl() const
    {
        return TobrinSoftware::Internal::softwareEndpointUrl(service.origin(), service.origin());
    }

    void check() { driver->check(documentUrl()); }
    QString lastText() const { return texts.isEmpty() ? QString() : texts.last(); }

    StageFixture fixture;
    SoftwareService service;
    QByteArray installer;
    TobrinSoftware::Internal::DriverLimits limits{15000, 30000, 600000, 15000, 20};
    std::unique_ptr<TobrinSoftware::SoftwareDriver> driver;
    QStringList texts;
    // Runs as each text is reported, before the driver goes on.
    std::function<void(const QString &)> onText;
    int quits = 0;
};

inline const QString kDownloadingText = QStringLiteral("正在下载完整性已验证的 Windows 更新…");
inline const QString kVerifiedText = QStringLiteral("新版本 0.2.2 已验证，可以退出并安装。");

} // namespace TobrinTest
