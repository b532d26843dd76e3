#pragma once

// Names beside a document: the copy our writer leaves when a kill stops it
// before its rename, and the copies people and other programs make, which
// must never go.

#include "core/savefile.h"

#include <QStringList>
#include <QUuid>

namespace TobrinTest {

// A name our writer gives its copy of fileName.
inline QString writerCopyName(const QString &fileName)
{
    return TobrinCore::SaveFile::copyPrefix(fileName) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Copies a user keeps beside fileName, QSaveFile's own form and near misses
// of ours: each stays.
inline QStringList foreignCopyNames(const QString &fileName)
{
    const QString prefix = TobrinCore::SaveFile::copyPrefix(fileName);
    const QString uuid = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    return {fileName + QStringLiteral(".backup"),
            fileName + QStringLiteral(".broken"),
            fileName + QStringLiteral(".before"),
            fileName + QStringLiteral(".manual"),
            fileName + QStringLiteral(".AbCdEf"),
            prefix + QStringLiteral("mine"),
            prefix + uuid.toUpper(),
            prefix + QStringLiteral("00000000-0000-0000-0000-000000000000"),
            prefix + uuid + QStringLiteral(".old"),
            TobrinCore::SaveFile::copyPrefix(QStringLiteral("other-") + fileName) + uuid};
}

} // namespace TobrinTest
