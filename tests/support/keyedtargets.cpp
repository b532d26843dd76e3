/*
 * Hands capture and resolve calls on to the platform's own provider, after running a hook if one
 * is set.
 */
#include "keyedtargets.h"

namespace TobrinTest {

KeyedTargets::KeyedTargets(QString key)
    : m_key(std::move(key))
    , m_native(TobrinShortcuts::makeNativeTargets())
{ }

QVariantMap KeyedTargets::captureTarget(const QString &kind, const QString &path, QString *error)
{
    // The hook runs before the native call, so the capture already sees whatever it changed.
    if (duringCapture)
        duringCapture();
    return m_native->captureTarget(kind, path, error);
}

QUrl KeyedTargets::resolveTarget(const QString &kind, const QVariantMap &binding, QString *error)
{
    if (duringResolve)
        duringResolve();
    return m_native->resolveTarget(kind, binding, error);
}

} // namespace TobrinTest
