#pragma once

#include <QString>

// Checks of one local item on this platform, shared by the target provider
// and the opener.
namespace TobrinShortcuts {

// The three refusal texts of the target provider.
QString itemRefusedText();
QString identityUnreadableText();
QString targetChangedText();

// A regular file the user may start: executable by this user and beginning
// with an ELF header or "#!", or any file named "*.exe".
bool isProgramFile(const QString &path);

// The canonical path of a plain local item of the kind ("application",
// "folder" or "file"), or empty with *error set.
QString validateLocalItem(const QString &kind, const QString &path, QString *error);

// "%1:%2:%3:%4:%5": device, inode high and low words, birth time high and low
// words in 100-ns ticks since 1601 (0 and 0 where the file system keeps no
// birth time). Empty when the path or a parent is a link or cannot be read.
QString fileIdentity(const QString &path);

} // namespace TobrinShortcuts
