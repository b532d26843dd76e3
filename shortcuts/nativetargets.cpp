/*
 * Makes a key for this machine and user, and ties a picked local item to the file system object
 * behind it. Capturing stores the canonical path, its identity and an encoded copy of that
 * identity; resolving runs the same checks again and yields a URL only when the new identity
 * equals both stored forms. The key is a hash over a label, the machine id and the home path.
 */
#include "shortcuts/nativetargets.h"

#include "shortcuts/localitem.h"
#include "core/filesafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TobrinShortcuts {

namespace {

// Names the key's kind and version; changing it orphans every shortcut file.
constexpr char kDeviceKeyLabel[] = "tobrin-shortcuts-device/v1";
// The length leaves out the closing null; an edit that changes it stops the build.
static_assert(sizeof(kDeviceKeyLabel) - 1 == 26);

class PosixTargets final : public NativeTargets
{
public:
    QString deviceKey() override { return computeDeviceKey(machineUniqueId(), QDir::homePath()); }

    QVariantMap captureTarget(const QString &kind, const QString &path, QString *error) override
    {
        const QString canonical = validateLocalItem(kind, path, error);
        if (canonical.isEmpty())
            return {};
        const QString identity = fileIdentity(canonical);
        if (identity.isEmpty()) {
            if (error)
                *error = identityUnreadableText();
            return {};
        }
        return QVariantMap{
            {QStringLiteral("path"), canonical},
            {QStringLiteral("identity"), identity},
            {QStringLiteral("bookmark"), QString::fromLatin1(identity.toUtf8().toBase64())},
        };
    }

    QUrl resolveTarget(const QString &kind, const QVariantMap &binding, QString *error) override
    {
        // A missing path reads as empty and is refused like a bad one. A refusal text set here is
        // replaced below, so the caller sees the changed-target text whichever check failed.
        const QString canonical = validateLocalItem(kind, binding.value(QStringLiteral("path")).toString(),
                                                    error);
        const QString identity = canonical.isEmpty() ? QString() : fileIdentity(canonical);
        const QByteArray bookmark = QByteArray::fromBase64(
            binding.value(QStringLiteral("bookmark")).toString().toLatin1());
        if (identity.isEmpty() || identity != binding.value(QStringLiteral("identity")).toString()
            || bookmark != identity.toUtf8()) {
            if (error)
                *error = targetChangedText();
            return {};
        }
        return QUrl::fromLocalFile(canonical);
    }
};

// A system file, often reached through a link (dbus links its copy to
// /etc), so links are followed; only a regular file is opened, and briefly.
QByteArray readMachineId(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed();
}

} // namespace

std::shared_ptr<NativeTargets> makeNativeTargets()
{
    return std::make_shared<PosixTargets>();
}

QByteArray machineUniqueId()
{
    const QByteArray id = readMachineId(QStringLiteral("/etc/machine-id"));
    return id.isEmpty() ? readMachineId(QStringLiteral("/var/lib/dbus/machine-id")) : id;
}

QString computeDeviceKey(const QByteArray &machineId, const QString &homePath)
{
    // No key is made without a machine id, since the home path alone could give the same key on
    // different machines.
    if (machineId.isEmpty())
        return {};
    TobrinCore::Sha256 hash;
    // The line breaks keep the parts apart: id "ab" with home "c" hashes other input than id "a"
    // with home "bc".
    hash.addData(QByteArrayView(kDeviceKeyLabel));
    hash.addData("\n");
    hash.addData(machineId);
    hash.addData("\n");
    hash.addData(homePath.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace TobrinShortcuts
