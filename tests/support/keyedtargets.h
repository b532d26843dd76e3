#pragma once

#include "shortcuts/nativetargets.h"

#include <memory>

namespace TobrinTest {

// This platform's target provider with a device key the test chooses, so a
// store can be opened for another device or with no key at all.
class KeyedTargets : public TobrinShortcuts::NativeTargets
{
public:
    explicit KeyedTargets(QString key = QStringLiteral("test-device-key"));

    void setKey(const QString &key) { m_key = key; }

    QString deviceKey() override { return m_key; }
    QVariantMap captureTarget(const QString &kind, const QString &path, QString *error) override;
    QUrl resolveTarget(const QString &kind, const QVariantMap &binding, QString *error) override;

private:
    QString m_key;
    std::shared_ptr<TobrinShortcuts::NativeTargets> m_native;
};

} // namespace TobrinTest
