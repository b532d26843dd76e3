#pragma once

#include <QtGlobal>

namespace PetPlayback {

// Nanoseconds on the steady clock since the process's diagnostic epoch. The
// epoch is taken, once and thread-safely, by the first call from any
// component, so the event histories of different components line up.
qint64 diagnosticNs();

} // namespace PetPlayback
