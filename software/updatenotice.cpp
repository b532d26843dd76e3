/*
 * Writes the record of an update that did not install as compact JSON, reads it back, and words it
 * as one sentence for the user. Taking a notice goes through the stage folders below the state
 * folder, opens each by descriptor, checks owner and file shape, parses, deletes, and keeps the
 * record with the latest modification time. A failure in one stage leaves the others readable; a
 * failure of the state folder itself ends in an empty text.
 */
#include "software/updatenotice.h"

#include "core/handle.h"
#include "software/handoffposix_p.h"
#include "software/handoffsecurity.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace TobrinSoftware {

namespace {

// Leaves room for the longest item the parser accepts: 1024 characters of three UTF-8 bytes take
// 3072 bytes, with about 1000 left for the other members.
constexpr qint64 kMaxNoticeBytes = 4096;
const QString kSchema = QStringLiteral("tobrin-update-notice/v1");

using Step = UpdateNotice::Step;
using Cause = UpdateNotice::Cause;

// These words are the file format, so a renamed one makes notices already on disk unreadable. The
// array count has to match the entries: a surplus entry would carry an empty name, which a missing
// "step" would then match.
constexpr std::array<std::pair<Step, QStringView>, 3> kSteps{{
    {Step::BeforeInstaller, u"before-installer"},
    {Step::InstallerFailed, u"installer-failed"},
    {Step::AfterInstaller, u"after-installer"},
}};

constexpr std::array<std::pair<Cause, QStringView>, 11> kCauses{{
    {Cause::None, u"none"},
    {Cause::OpenToOthers, u"open-to-others"},
    {Cause::NotOurs, u"not-ours"},
    {Cause::SymbolicLink, u"symbolic-link"},
    {Cause::UnusableFile, u"unusable-file"},
    {Cause::RecoveryPending, u"recovery-pending"},
    {Cause::StateChanged, u"state-changed"},
    {Cause::StateMismatch, u"state-mismatch"},
    {Cause::ProgramMismatch, u"program-mismatch"},
    {Cause::ReleaseChanged, u"release-changed"},
    {Cause::Other, u"other"},
}};

// A value without an entry gives an empty string, which valueOf finds in neither table, so such a
// notice is rejected when it is read.
template<typename Value, std::size_t Count>
QString nameOf(const std::array<std::pair<Value, QStringView>, Count> &names, Value value)
{
    for (const auto &[known, name] : names) {
        if (known == value)
            return name.toString();
    }
    return {};
}

// The match is exact, case included. A JSON member that is missing or not a string arrives here as
// an empty text and gives nullopt.
template<typename Value, std::size_t Count>
std::optional<Value> valueOf(const std::array<std::pair<Value, QStringView>, Count> &names,
                             const QString &text)
{
    for (const auto &[known, name] : names) {
        if (name == text)
            return known;
    }
    return std::nullopt;
}

// Ends without a full stop because the cause and the tail are appended to it.
QString headText(const UpdateNotice &notice)
{
    switch (notice.step) {
    case Step::BeforeInstaller:
        return QStringLiteral("上次软件更新在安装前的最后检查中被拒绝，安装未进行");
    case Step::InstallerFailed:
        return QStringLiteral("上次软件更新的安装程序失败（退出代码 %1）").arg(notice.installerExit);
    case Step::AfterInstaller:
        return QStringLiteral("上次软件更新安装后的检查未通过，新版本未被采用");
    }
    return {};
}

// Begins with a colon so that it continues the head. None and Other add nothing, and the sentence
// then runs from the head straight to the tail.
QString causeText(const UpdateNotice &notice)
{
    switch (notice.cause) {
    case Cause::OpenToOthers:
        return QStringLiteral("：“%1”可被其他用户修改").arg(notice.item);
    case Cause::NotOurs:
        return QStringLiteral("：“%1”属于其他用户或对所有人开放").arg(notice.item);
    case Cause::SymbolicLink:
        return QStringLiteral("：“%1”是符号链接").arg(notice.item);
    case Cause::UnusableFile:
        return QStringLiteral("：“%1”缺失或不是只有一个链接的普通文件").arg(notice.item);
    case Cause::RecoveryPending:
        return QStringLiteral("：安装留下了未完成的标记");
    case Cause::StateChanged:
        return QStringLiteral("：安装状态在程序退出后被改动");
    case Cause::StateMismatch:
        return QStringLiteral("：安装状态与已验证的版本不符");
    case Cause::ProgramMismatch:
        return QStringLiteral("：新版本的程序与已验证的版本不符");
    case Cause::ReleaseChanged:
        return QStringLiteral("：更新文件在验证后被改动");
    case Cause::None:
    case Cause::Other:
        break;
    }
    return {};
}

// The notice in one stage, read and removed; nothing when there is none or
// it is not a plain file of ours.
std::optional<std::pair<qint64, UpdateNotice>> takeFromStage(int base, const QByteArray &stageName)
{
    // O_NOFOLLOW turns away a stage that is a symbolic link. The later openat and unlinkat work
    // from this descriptor, so they stay in the same folder even if its name is replaced
    // meanwhile.
    const TobrinCore::HandleHolder stage(
        ::openat(base, stageName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage)
        return std::nullopt;
    requireOwnedHandle(stage);
    const QByteArray name = Posix::nativePath(Platform::kUpdateNoticeFile.toString());
    // O_NONBLOCK keeps the open from waiting when a FIFO has this name; the test for a regular
    // file can come only after the open.
    const TobrinCore::HandleHolder file(
        ::openat(stage.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    struct stat info
    { };
    // Tested on the open descriptor, so the answer is about the very file that is read next. A
    // second hard link is refused too.
    requireHandoff(::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1);
    requireOwnedHandle(file);
    // Parsing comes before the removal but is judged after it, so a malformed notice is deleted as
    // well and does not turn up again at the next start.
    const std::optional<UpdateNotice> notice = parseUpdateNotice(readOpenFile(file, kMaxNoticeBytes));
    // Told once: gone before it is shown.
    requireHandoff(::unlinkat(stage.get(), name.constData(), 0) == 0);
    // Makes the removal last through a crash. EINVAL is accepted because some file systems cannot
    // sync a folder.
    requireHandoff(::fsync(stage.get()) == 0 || errno == EINVAL);
    if (!notice)
        return std::nullopt;
    // Nanoseconds, so that notices of the same second can still be ordered: 5 s and 7 ns give
    // 5000000007. The cast comes first to keep the product in 64 bits.
    return std::pair{qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, *notice};
}

} // namespace

// Step and cause are stored as words, so reordering the enumerators leaves the format unchanged.
QByteArray encodeUpdateNotice(const UpdateNotice &notice)
{
    const QJsonObject object{
        {QStringLiteral("cause"), nameOf(kCauses, notice.cause)},
        {QStringLiteral("installerExit"), notice.installerExit},
        {QStringLiteral("item"), notice.item},
        {QStringLiteral("oldProgramStarted"), notice.oldProgramStarted},
        {QStringLiteral("schema"), kSchema},
        {QStringLiteral("step"), nameOf(kSteps, notice.step)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Damaged bytes give an empty object, which fails the schema test. An exit code that is a number
// but not a whole int, such as 2.5, is accepted and becomes 0.
std::optional<UpdateNotice> parseUpdateNotice(const QByteArray &bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto step = valueOf(kSteps, object.value(QStringLiteral("step")).toString());
    const auto cause = valueOf(kCauses, object.value(QStringLiteral("cause")).toString());
    const QJsonValue item = object.value(QStringLiteral("item"));
    const QJsonValue exit = object.value(QStringLiteral("installerExit"));
    const QJsonValue started = object.value(QStringLiteral("oldProgramStarted"));
    if (object.value(QStringLiteral("schema")).toString() != kSchema || !step || !cause || !item.isString()
        || item.toString().size() > 1024 || !exit.isDouble() || !started.isBool())
        return std::nullopt;
    return UpdateNotice{*step, *cause, item.toString(), exit.toInt(), started.toBool()};
}

QString updateNoticeText(const UpdateNotice &notice)
{
    const QString tail = notice.oldProgramStarted
        ? QStringLiteral("。已重新打开原来的版本。")
        : QStringLiteral("。原来的版本未通过检查，没有自动打开；请重新运行完整的安装程序。");
    return headText(notice) + causeText(notice) + tail;
}

QString takeUpdateNotice(const QString &stateDirectory)
{
    if (stateDirectory.isEmpty())
        return {};
    try {
        const QString base = validateLocalPath(QDir::cleanPath(QDir(stateDirectory).absolutePath()));
        const TobrinCore::HandleHolder folder = openGuardedFile(base, 0, true);
        requireOwnedHandle(folder);
        std::optional<std::pair<qint64, UpdateNotice>> newest;
        const QStringList stages = QDir(base).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &stage : stages) {
            if (!Platform::isStageName(stage))
                continue;
            try {
                const auto found = takeFromStage(folder.get(), Posix::nativePath(stage));
                // All notices found are consumed, though one is told. With equal times the stage
                // listed first wins.
                if (found && (!newest || found->first > newest->first))
                    newest = found;
            } catch (const std::exception &) {
                // Not ours to read: left as it is.
            }
        }
        return newest ? updateNoticeText(newest->second) : QString();
    } catch (const std::exception &) {
        // No state folder yet, or none of ours.
        return {};
    }
}

} // namespace TobrinSoftware
