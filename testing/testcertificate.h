#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace TobrinTest {

// A fresh self-signed P-256 certificate for 127.0.0.1 and localhost, made
// with libcrypto, for local HTTPS services in tests and developer tools.
struct TestCertificate
{
    QByteArray certificatePem;
    QByteArray privateKeyPem;

    static TestCertificate make(const QString &commonName = QStringLiteral("Tobrin local service"),
                                int validDays = 365);
    bool isNull() const { return certificatePem.isEmpty() || privateKeyPem.isEmpty(); }
    QSslCertificate certificate() const;
    QSslKey privateKey() const;
};

} // namespace TobrinTest
