#pragma once

// Internal to the resources library and its tests.

#include "resources/protectedsnapshot.h"

#include <QByteArray>

namespace TobrinResources::Internal {

// load() against a given index digest instead of the compiled one, so tests
// can build and tamper with bundles of their own.
std::shared_ptr<ProtectedSnapshot> loadProtectedSnapshot(const QString &root,
                                                         const QByteArray &expectedIndexDigest);

} // namespace TobrinResources::Internal
