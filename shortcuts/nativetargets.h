#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace TobrinShortcuts {

// The platform service for local shortcut targets: the device key of this
// machine and user, and bindings that tie a picked path to the file system
// object behind it. Stateless; every call works from its arguments and the
// file system.
class NativeTargets
{
public:
    virtual ~NativeTargets() = default;
    // 64 lower-case hexadecimal digits, or empty when the machine has no id.
    virtual QString deviceKey() = 0;
    // {path, identity, bookmark} for a plain local item of the kind, or empty
    // with *error set.
    virtual QVariantMap captureTarget(const QString &kind, const QString &path, QString *error) = 0;
    // The file URL of the bound item while it is still the same object, or
    // empty with *error set.
    virtual QUrl resolveTarget(const QString &kind, const QVariantMap &binding, QString *error) = 0;
};

// This platform's provider; never null.
std::shared_ptr<NativeTargets> makeNativeTargets();

// The machine's unique identifier: /etc/machine-id, else
// /var/lib/dbus/machine-id, without the line break; empty when neither has one.
QByteArray machineUniqueId();

// The device key for a machine id and a home path; empty for an empty id.
QString computeDeviceKey(const QByteArray &machineId, const QString &homePath);

} // namespace TobrinShortcuts
