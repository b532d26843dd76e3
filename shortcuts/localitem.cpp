/*
 * Decides whether a path names a plain local item of a wanted kind, and derives a text identity
 * for the object behind it. Validation looks at the path without following a final link, sorts
 * regular files into programs and other files, and returns the canonical path. That form suits the
 * identity step, which refuses a link in any component. Nothing is kept between calls, so a result
 * describes the file system only at that moment.
 */
#include "shortcuts/localitem.h"

#include "core/handle.h"
#include "shortcuts/shortcutdocument.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinShortcuts {

namespace {

// Seconds from 1601-01-01 to 1970-01-01, the start of the identity's clock.
constexpr qint64 kEpochGapSeconds = 11644473600;

bool lstatPath(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

bool suffixIs(const QString &path, QLatin1StringView suffix)
{
    // The suffix is the part after the last dot, so "a.tar.EXE" matches "exe".
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

// Reads the first bytes of a regular file without following a link or
// blocking on anything that is not a plain file.
QByteArray fileHead(const QString &path, int count)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer. The type is then
    // checked on the open descriptor, so the file tested is the file read.
    const TobrinCore::HandleHolder file{
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (!file)
        return {};
    QByteArray head(count, '\0');
    struct stat info
    { };
    ssize_t got = -1;
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode))
        got = ::read(file.get(), head.data(), size_t(count));
    if (got < 0)
        return {};
    head.truncate(qsizetype(got));
    return head;
}

// Every component from the path up to the root exists and none is a link.
bool componentsFreeOfLinks(const QString &path)
{
    QString current = path;
    for (;;) {
        struct stat info
        { };
        if (!lstatPath(current, &info) || S_ISLNK(info.st_mode))
            return false;
        // For /home/a the walk tests /home/a, /home and /, then stops because the root is its own
        // parent.
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current || parent.isEmpty())
            return true;
        current = parent;
    }
}

quint64 birthTicks(const struct statx &info)
{
    if (!(info.stx_mask & STATX_BTIME))
        return 0;
    const qint64 seconds = qint64(info.stx_btime.tv_sec) + kEpochGapSeconds;
    if (seconds < 0)
        return 0;
    // Ticks are 100 ns long: a birth 1500 ns after the start of 1970 gives 116444736000000000 +
    // 15.
    return quint64(seconds) * 10'000'000u + quint64(info.stx_btime.tv_nsec / 100);
}

} // namespace

QString itemRefusedText()
{
    return QStringLiteral("请选择类型匹配的普通本机项目；链接和别名不受支持。");
}

QString identityUnreadableText()
{
    return QStringLiteral("无法核对普通本机项目的身份。");
}

QString targetChangedText()
{
    return QStringLiteral("原项目已移动、替换或不可用，请重新选择。");
}

bool isProgramFile(const QString &path)
{
    struct stat info
    { };
    if (!lstatPath(path, &info) || !S_ISREG(info.st_mode))
        return false;
    // The name alone is enough here; no execute permission or header is needed.
    if (suffixIs(path, QLatin1StringView("exe")))
        return true;
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), X_OK, AT_EACCESS) != 0)
        return false;
    const QByteArray head = fileHead(path, 4);
    // The literal is split because the \x escape would otherwise take the E as another hex digit.
    return head.startsWith("\x7f"
                           "ELF")
        || head.startsWith("#!");
}

QString validateLocalItem(const QString &kind, const QString &path, QString *error)
{
    const auto refuse = [error] {
        if (error)
            *error = itemRefusedText();
        return QString();
    };
    struct stat info
    { };
    // Only the last component is tested for a link here; links among the parents are resolved by
    // canonicalFilePath below.
    if (!isTextField(path, ShortcutLimits::maxPathUnits, false) || !path.startsWith(u'/')
        || !lstatPath(path, &info) || S_ISLNK(info.st_mode))
        return refuse();
    // No network or device paths; ":" is an ordinary name character here.
    if (path.startsWith(u"//") || path.startsWith(u"\\\\"))
        return refuse();
    // Launcher files can run a command line of their own.
    if (suffixIs(path, QLatin1StringView("lnk")) || suffixIs(path, QLatin1StringView("desktop")))
        return refuse();
    // A program fits "application" but not "file", and an unknown kind fits nothing.
    const bool program = isProgramFile(path);
    bool fits = false;
    if (kind == u"application")
        fits = program;
    else if (kind == u"folder")
        fits = S_ISDIR(info.st_mode);
    else if (kind == u"file")
        fits = S_ISREG(info.st_mode) && !program;
    // The canonical path is also empty when the item has vanished since the first check, which
    // counts as a refusal.
    const QString canonical = fits ? QFileInfo(path).canonicalFilePath() : QString();
    return canonical.isEmpty() ? refuse() : canonical;
}

QString fileIdentity(const QString &path)
{
    if (path.isEmpty() || !componentsFreeOfLinks(path))
        return {};
    // O_PATH needs no read permission on the item. Together with O_NOFOLLOW it opens a link itself
    // rather than failing, hence the S_ISLNK test after statx.
    const TobrinCore::HandleHolder file{
        ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (!file)
        return {};
    struct statx info
    { };
    const int result = ::statx(file.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &info);
    if (result != 0 || S_ISLNK(info.stx_mode))
        return {};
    // Major 8 and minor 1 give 8388609. The inode is written as two 32-bit words, so 4294967301
    // becomes 1:5.
    const quint32 device = (info.stx_dev_major << 20) | info.stx_dev_minor;
    const quint64 inode = info.stx_ino;
    const quint64 born = birthTicks(info);
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(device)
        .arg(quint32(inode >> 32))
        .arg(quint32(inode))
        .arg(quint32(born >> 32))
        .arg(quint32(born));
}

} // namespace TobrinShortcuts
