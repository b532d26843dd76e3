#pragma once

#include <QStringList>

namespace TobrinTest {

// The files mapped into a process (this one unless a pid is given) whose
// paths contain `part`, each once. Unreadable maps give one entry saying so,
// so that a check for "none" cannot pass without having looked.
QStringList mappedFiles(const QString &part, qint64 pid = 0);

} // namespace TobrinTest
