#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace TobrinNet {

// A cookie jar that gives no cookies for any address and stores none.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

} // namespace TobrinNet
