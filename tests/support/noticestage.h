#pragma once

#include "software/updatenotice.h"
#include "testing/temproot.h"

#include <QFile>
#include <QString>

namespace TobrinTest {

// A state folder below the root holding one private stage with the notice
// the update helper leaves there; the state folder's path, or empty on
// failure.
inline QString stateWithNotice(const TempRoot &root, const TobrinSoftware::UpdateNotice &notice)
{
    const QString state = QStringLiteral("software-update");
    const QString stage = state + QStringLiteral("/update-0b6f1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d");
    const QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const bool made = root.write(stage + QStringLiteral("/update-notice.json"),
                                 TobrinSoftware::encodeUpdateNotice(notice))
        && QFile::setPermissions(root.filePath(state), folder)
        && QFile::setPermissions(root.filePath(stage), folder)
        && QFile::setPermissions(root.filePath(stage + QStringLiteral("/update-notice.json")),
                                 QFile::ReadOwner | QFile::WriteOwner);
    return made ? root.filePath(state) : QString();
}

} // namespace TobrinTest
