/*
 * Carries one software update from the check to the hand-off. A check tests the present
 * installation, fetches and verifies the release document, prepares a stage and streams the
 * installer into it while hashing; the verified file then waits for install(). That starts the
 * launcher's hand-off, which a timer polls until it is ready, when it is committed and the quit
 * callback runs. Failures after the address check go through cancel(), which resets the flags the
 * steps share. A generation number keeps late replies of a dropped transfer from touching a newer
 * one.
 */
#include "software/windowsdriver.h"

#include "core/filesafety.h"
#include "net/request.h"
#include "software/buildsettings.h"
#include "software/handoffsecurity.h"
#include "software/installlauncher.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkReply>
#include <QUrlQuery>

#include <stdexcept>

namespace TobrinSoftware {

namespace {

// Both the factories and the test seam make no driver for a public key of another length.
constexpr int kKeyBytes = 32;
// Limit for the release document alone; the installer is held to the size that the verified
// document declares.
constexpr qint64 kMaxDocumentBytes = 32768;
// "#!" or "\x7fELF": the start of a program this platform runs.
constexpr qsizetype kMagicBytes = 4;

const QString kChannelText = QStringLiteral("Windows 更新频道配置不正确。");
const QString kIncompleteText = QStringLiteral("更新下载未完成，保留当前安装。");
const QString kOversizeText = QStringLiteral("更新文件超过声明大小，未安装。");
const QString kSaveFailedText = QStringLiteral("更新文件保存失败，保留当前安装。");
const QString kVerificationText = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kTimeoutText = QStringLiteral("更新下载超时，保留当前安装。");
const QString kNotStartedText = QStringLiteral("安装准备未通过，当前应用继续运行。");
const QString kHandoffFailedText = QStringLiteral("安装准备失败，当前应用继续运行。");
const QString kExpiredText = QStringLiteral("此版本已过安装期限，应用未退出，请重新检查更新。");
const QString kCommitRefusedText = QStringLiteral("无法交接安装，当前应用继续运行。");
const QString kDownloadingText = QStringLiteral("正在下载完整性已验证的 Windows 更新…");
const QString kVerifiedText = QStringLiteral("新版本 %1 已验证，可以退出并安装。");
const QString kUpToDateText = QStringLiteral("已是最新版本。");
const QString kPreparingText = QStringLiteral("正在准备安全退出与安装…");
const QString kQuittingText = QStringLiteral("正在退出并安装，完成后会重新打开。");
// Refusals the user can act on name the item at fault.
const QString kOpenItemText = QStringLiteral(
    "“%1”可被其他用户修改，为了安全，软件更新已停止，当前安装保持不变。关闭后请重新检查更新：chmod go-w "
    "%2");
const QString kForeignItemText = QStringLiteral(
    "“%1”属于其他用户或对所有人开放，为了安全，软件更新已停止，当前安装保持不变。");
const QString kInstallFolderOpenText = QStringLiteral(
    "安装文件夹“%1”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod -R go-w %2");
const QString kInstallItemOpenText = QStringLiteral(
    "安装文件夹“%1”中的“%2”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod -R go-w %3");
const QString kAboveInstallFolderOpenText = QStringLiteral(
    "安装文件夹“%1”所在的“%2”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod go-w %3");
const QString kInstallFolderForeignText = QStringLiteral(
    "安装文件夹“%1”不安全：“%2”属于其他用户或对所有人开放，因此未下载更新。");
const QString kLinkText = QStringLiteral(
    "“%1”是符号链接，软件更新只在不含链接的路径上进行；用实际文件夹代替该链接即可更新。");
const QString kUnusableFileText = QStringLiteral(
    "“%1”缺失、过大，或不是只有一个链接的普通文件，软件更新已停止，当前安装保持不变。"
    "重新运行完整的安装程序即可修复。");
const QString kRuntimeTakenText = QStringLiteral(
    "运行时文件夹“%1”属于其他用户，软件更新已停止，当前安装保持不变。请把 XDG_RUNTIME_DIR "
    "设为只属于自己的文件夹（chmod 700）后重新启动程序。");
const QString kRecoveryText = QStringLiteral(
    "上次安装没有完成，留下了标记“%1”。请重新运行完整的安装程序；确认安装完好后也可删除该标记。");

// StrictMode leaves a malformed origin invalid instead of repairing it, and the endpoint check
// then refuses it.
QUrl builtInOrigin()
{
    return QUrl(serviceOrigin(), QUrl::StrictMode);
}

// setQuery replaces the whole query, so an installer address derived from the document address
// does not carry the document's path along.
QUrl withPathQuery(QUrl address, const QString &path)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    address.setQuery(query);
    return address;
}

// The disk refused a file of the stage: told as a failed save, not as a
// failed check.
struct SaveRefused : std::runtime_error
{
    SaveRefused()
        : std::runtime_error("stage file not saved")
    { }
};

// The save calls answer with an error text that is empty on success. Turning it into an exception
// lets a chain of steps share one try block.
void requireSaved(const QString &refused)
{
    if (!refused.isEmpty())
        throw SaveRefused();
}

// Writes the whole document through core's writer, synced before its rename.
void writeDocument(const QString &path, const QByteArray &bytes)
{
    requireSaved(TobrinCore::writeFileAtomically(path, bytes));
}

// A path as one shell word, so the command a text shows can be pasted as it
// is whatever the folder is called.
QString shellQuoted(const QString &path)
{
    QString quoted = path;
    // Nothing can be escaped inside single quotes, so a quote in the path closes the word, adds an
    // escaped quote and opens it again: a'b becomes 'a'\''b'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// The text for a refusal the user can act on; the fallback for any other
// failure.
QString refusalText(const std::exception &error, const QString &fallback)
{
    const auto *refusal = dynamic_cast<const HandoffRefusal *>(&error);
    if (!refusal)
        return fallback;
    switch (refusal->cause()) {
    case RefusalCause::OpenToOthers:
        // Both values go in through one arg call. Chained calls would replace a "%2" that is part
        // of the path itself.
        return kOpenItemText.arg(refusal->path(), shellQuoted(refusal->path()));
    case RefusalCause::NotOurs:
        return kForeignItemText.arg(refusal->path());
    case RefusalCause::SymbolicLink:
        return kLinkText.arg(refusal->path());
    case RefusalCause::RecoveryPending:
        return kRecoveryText.arg(refusal->path());
    case RefusalCause::UnusableFile:
        return kUnusableFileText.arg(refusal->path());
    case RefusalCause::RuntimeTaken:
        return kRuntimeTakenText.arg(refusal->path());
    }
    return fallback;
}

// The advice for an open item of the installation. Only the install root
// and what lies below it are closed with everything in them: a folder above
// holds the user's other files (a shared project folder in the home), so
// only that folder itself is named.
QString installOpenText(const QString &root, const QString &item)
{
    const QString command = shellQuoted(item);
    if (root.isEmpty())
        return kOpenItemText.arg(item, command);
    if (item == root)
        return kInstallFolderOpenText.arg(root, command);
    // The slash keeps a neighbour apart from the content: with the root /opt/app, /opt/app/lib is
    // inside and /opt/app2 is not.
    if (item.startsWith(root + u'/'))
        return kInstallItemOpenText.arg(root, item, command);
    return kAboveInstallFolderOpenText.arg(root, item, command);
}

// An installation the helper would refuse: the install folder is named with
// the item at fault.
QString installRefusalText(const std::exception &error)
{
    const auto *refusal = dynamic_cast<const HandoffRefusal *>(&error);
    const bool open = refusal && refusal->cause() == RefusalCause::OpenToOthers;
    const bool foreign = refusal && refusal->cause() == RefusalCause::NotOurs;
    // Just these two causes have texts that name the install folder; the others are worded by the
    // item alone.
    if (!open && !foreign)
        return refusalText(error, kVerificationText);
    QString root;
    try {
        root = installRoot();
    } catch (const std::exception &) {
        // The item alone names the place.
    }
    if (open)
        return installOpenText(root, refusal->path());
    // Without a known root the item fills both places, so the sentence stays complete.
    return kInstallFolderForeignText.arg(root.isEmpty() ? refusal->path() : root, refusal->path());
}

// The port has to be written out, since QUrl answers -1 for a missing one, and the name
// "localhost" does not count.
bool isLoopbackOrigin(const QUrl &origin)
{
    return origin.isValid() && (origin.scheme() == u"http" || origin.scheme() == u"https")
        && origin.host() == u"127.0.0.1" && origin.port() > 0;
}

} // namespace

namespace Internal {

// Ports are compared as written, without filling in defaults: an https origin without a port gives
// -1 and does not match a configured 443. User info, a query, a fragment or a path beyond "/" is
// refused, because the caller builds its own path and query on this origin.
bool validateSoftwareEndpoint(const QUrl &origin, const QUrl &configured)
{
    return configured.isValid() && !configured.host().isEmpty() && origin.isValid()
        && origin.scheme() == configured.scheme()
        && origin.host(QUrl::FullyDecoded) == configured.host(QUrl::FullyDecoded)
        && origin.port() == configured.port() && origin.userInfo().isEmpty() && !origin.hasQuery()
        && !origin.hasFragment() && (origin.path().isEmpty() || origin.path() == u"/");
}

// Answers an empty URL for a refused origin. The path is replaced, not appended, so an origin with
// a trailing slash gives the same address as one without.
QUrl softwareEndpointUrl(const QUrl &origin, const QUrl &configured)
{
    if (!validateSoftwareEndpoint(origin, configured))
        return {};
    QUrl address = origin;
    address.setPath(QStringLiteral("/v1/software"));
    return withPathQuery(address, Platform::kReleaseDocumentPath.toString());
}

// Rebuilds the one permitted address from the origin part and demands equality, so a different
// path or an extra query item gives an empty URL. User info and a fragment are not stripped here
// and therefore fail the endpoint check.
QUrl metadataUrl(const QUrl &address, const QUrl &configured)
{
    if (address.isEmpty())
        return {};
    QUrl origin = address;
    origin.setPath(QString());
    origin.setQuery(QString());
    const QUrl expected = softwareEndpointUrl(origin, configured);
    return !expected.isEmpty() && address == expected ? address : QUrl();
}

// The file name from the release must equal the name derived from its sequence before it becomes
// part of an address; otherwise the URL is empty.
QUrl installerUrl(const QUrl &documentAddress, const ReleaseMetadata &release, const QUrl &configured)
{
    if (metadataUrl(documentAddress, configured).isEmpty()
        || release.file != Platform::installerFileName(release.sequence))
        return {};
    return withPathQuery(documentAddress, Platform::kInstallerPathPrefix + release.file);
}

// An origin handed in through the seam has to be loopback. makeWindowsDriver uses the built-in
// origin and so does without that test.
std::unique_ptr<SoftwareDriver> makeDriver(const SoftwareDriverOptions &options, const StatusCallback &status,
                                           std::shared_ptr<WindowsInstallLauncher> launcher,
                                           const QuitCallback &quit, const DriverSeam &seam)
{
    if (options.publicKey.size() != kKeyBytes || options.clientBuild < 1 || !launcher
        || !isLoopbackOrigin(seam.origin))
        return {};
    return std::make_unique<WindowsDriver>(options, status, std::move(launcher), quit, seam);
}

} // namespace Internal

bool validateSoftwareEndpoint(const QUrl &origin)
{
    return Internal::validateSoftwareEndpoint(origin, builtInOrigin());
}

QUrl softwareEndpointUrl(const QUrl &origin)
{
    return Internal::softwareEndpointUrl(origin, builtInOrigin());
}

QUrl metadataUrl(const QUrl &address)
{
    return Internal::metadataUrl(address, builtInOrigin());
}

QUrl installerUrl(const QUrl &documentAddress, const ReleaseMetadata &release)
{
    return Internal::installerUrl(documentAddress, release, builtInOrigin());
}

// The call is queued, so the step that asked for the quit runs to its end before the event loop
// stops.
void quitApplication()
{
    // quit() can be refused by a window that will not close; exit() cannot.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Key and build are tested before the launcher is made, so an installation without them gets a
// null driver and no status text.
std::unique_ptr<SoftwareDriver> makeSoftwareDriver(const StatusCallback &status,
                                                   const SoftwareDriverOptions &options)
{
    if (options.publicKey.size() != kKeyBytes || options.clientBuild < 1)
        return {};
    std::shared_ptr<WindowsInstallLauncher> launcher;
    try {
        launcher = makeWindowsInstallLauncher(options);
    } catch (const std::exception &error) {
        // No update here; a cause the user can act on is said first.
        const QString reason = refusalText(error, {});
        // The empty fallback makes refusalText double as a test: an empty reason means the user
        // can do nothing about it, and the callback stays silent.
        if (!reason.isEmpty() && status)
            status(reason);
        return {};
    }
    return makeWindowsDriver(options, status, std::move(launcher), &quitApplication);
}

// Repeats the key and build tests because it can be called directly with a launcher of the
// caller's own.
std::unique_ptr<SoftwareDriver> makeWindowsDriver(const SoftwareDriverOptions &options,
                                                  const StatusCallback &status,
                                                  std::shared_ptr<WindowsInstallLauncher> launcher,
                                                  const QuitCallback &quit)
{
    if (options.publicKey.size() != kKeyBytes || options.clientBuild < 1 || !launcher)
        return {};
    return std::make_unique<WindowsDriver>(options, status, std::move(launcher), quit,
                                           Internal::DriverSeam{builtInOrigin(), {}, {}});
}

WindowsDriver::WindowsDriver(const SoftwareDriverOptions &options, const StatusCallback &status,
                             std::shared_ptr<WindowsInstallLauncher> launcher, const QuitCallback &quit,
                             const Internal::DriverSeam &seam)
    : m_options(options)
    , m_status(status)
    , m_quit(quit)
    , m_launcher(std::move(launcher))
    , m_limits(seam.limits)
    , m_origin(seam.origin)
    , m_wallClock(seam.wallClock)
{
    TobrinNet::applyPolicy(m_network);
    connect(&m_pollTimer, &QTimer::timeout, this, &WindowsDriver::poll);
    // Runs from construction on, not just during a hand-off, because poll() also repeats a
    // clean-up that did not succeed.
    m_pollTimer.start(m_limits.pollMs);
}

WindowsDriver::~WindowsDriver()
{
    // Does nothing once committed, so destroying the driver while the application quits leaves the
    // handed-over stage alone.
    cancel();
}

// A verified installer that waits for the user counts as busy, which keeps poll() from cleaning up
// its stage. After the commit this is false again, so check(), install() and cancel() test
// m_committed themselves.
bool WindowsDriver::busy() const
{
    return m_reply || m_installerReady || m_handingOff;
}

// m_installerReady stays set during the hand-off, hence the separate test of m_handingOff.
bool WindowsDriver::canInstall() const
{
    return m_installerReady && !m_handingOff && !m_committed;
}

qint64 WindowsDriver::now() const
{
    return m_wallClock();
}

void WindowsDriver::report(const QString &text)
{
    if (m_status)
        m_status(text);
}

// Cancels before it reports, so a status callback that asks busy() or canInstall() already sees
// the driver at rest.
void WindowsDriver::markUnhealthy(const QString &text)
{
    cancel();
    report(text);
}

void WindowsDriver::check(const QUrl &releaseDocument)
{
    // A second check while one runs, waits for install() or is handed off is ignored without a
    // status text.
    if (m_reply || m_installerReady || m_handingOff || m_committed)
        return;
    // Kept for the whole check because the installer's address is derived from it later.
    m_documentAddress = Internal::metadataUrl(releaseDocument, m_origin);
    if (m_documentAddress.isEmpty()) {
        report(kChannelText);
        return;
    }
    try {
        // An installation the update could not replace is told before
        // anything is downloaded.
        m_launcher->currentInstall();
    } catch (const std::exception &error) {
        return markUnhealthy(installRefusalText(error));
    }
    startTransfer(m_documentAddress, false);
}

void WindowsDriver::startTransfer(const QUrl &address, bool installerPhase)
{
    m_installerPhase = installerPhase;
    m_document.clear();
    m_magic.clear();
    m_received = 0;
    m_hash.reset();
    // Captured by the callback below. If transfer 3 is cancelled the counter moves to 4, and the
    // next transfer takes 5; a late answer carrying 3 is then dropped.
    const quint64 generation = ++m_generation;

    TobrinNet::Request request;
    request.url = address;
    request.headers = {{"User-Agent", "TobrinQt-WindowsUpdater/1"}};
    // The installer's limit is its declared size, so a longer body is stopped as too large instead
    // of filling the disk.
    request.maxBytes = installerPhase ? m_release.bytes : kMaxDocumentBytes;
    request.timeLimitMs = installerPhase ? m_limits.installerMs : m_limits.documentMs;
    request.stallLimitMs = m_limits.transferTimeoutMs;
    // Only the local services of the tests speak plain http.
    request.httpsOnly = !TobrinNet::isLoopback(m_origin);
    // Left empty for the document, whose body arrives in the outcome. The installer goes to disk
    // chunk by chunk and is not gathered in m_document.
    TobrinNet::Sink sink;
    if (installerPhase)
        sink = [this](const QByteArray &chunk) { return takeInstallerChunk(chunk); };
    m_reply = TobrinNet::start(
        m_network, request, this,
        [this, generation](const TobrinNet::Outcome &outcome) { finishTransfer(outcome, generation); }, sink);
}

bool WindowsDriver::takeInstallerChunk(const QByteArray &chunk)
{
    m_received += chunk.size();
    // The first bytes may be spread over several chunks: after a chunk of 1 byte, the next one
    // supplies the missing 3 of the 4.
    if (m_magic.size() < kMagicBytes)
        m_magic += chunk.left(kMagicBytes - m_magic.size());
    m_hash.addData(chunk);
    // A short write, or no open file, answers false, which tells the transfer that the chunk was
    // not taken.
    return m_installerFile && m_installerFile->device().write(chunk) == chunk.size();
}

void WindowsDriver::finishTransfer(const TobrinNet::Outcome &outcome, quint64 generation)
{
    // A reply of an earlier transfer must not touch the current one.
    if (generation != m_generation)
        return;
    // Cleared before the branches below: cancel() would otherwise abort a finished reply, and
    // startTransfer() sets a new one.
    m_reply = nullptr;
    switch (outcome.failure) {
    case TobrinNet::Failure::TooLarge:
        return markUnhealthy(kOversizeText);
    case TobrinNet::Failure::SinkFailed:
        return markUnhealthy(kSaveFailedText);
    case TobrinNet::Failure::TimedOut:
        return markUnhealthy(kTimeoutText);
    default:
        break;
    }
    // A transfer that ran to its end with another status, such as 404, counts as incomplete too.
    if (outcome.failure != TobrinNet::Failure::None || outcome.status != 200)
        return markUnhealthy(kIncompleteText);
    if (m_installerPhase) {
        finishInstaller();
    } else {
        m_document = outcome.body;
        finishDocument();
    }
}

void WindowsDriver::finishDocument()
{
    try {
        // Comes first because the steps below rely on fields of the release: its file name, size
        // and hashes.
        m_release = verifyReleaseMetadata(m_document, m_options.publicKey, m_options.clientBuild, now());
        const InstallState current = m_launcher->currentInstall();
        // All three must agree. The same sequence with another payload hash is not taken as up to
        // date and goes on to the compatibility check.
        if (current.sequence == m_release.sequence && m_options.clientBuild == m_release.build
            && current.payloadSHA256 == m_release.payloadSHA256) {
            m_document.clear();
            m_documentAddress.clear();
            return report(kUpToDateText);
        }
        checkUpdateCompatibility(m_release, current, m_options.clientBuild);
        m_stagePath = m_launcher->prepareStage();
        // Stores the bytes exactly as they were received and verified; encoding them anew could
        // change them.
        writeDocument(m_stagePath + QStringLiteral("/release.json"), m_document);
        m_launcher->sealMetadata(m_stagePath);
        m_installerFile = std::make_unique<TobrinCore::SaveFile>(m_stagePath + u'/' + m_release.file);
        // The file must be open before the transfer starts, since the first chunk is written
        // straight into it.
        requireSaved(m_installerFile->open());
        const QUrl address = Internal::installerUrl(m_documentAddress, m_release, m_origin);
        // Empty when the release names a file that does not fit its sequence.
        requireHandoff(!address.isEmpty());
        report(kDownloadingText);
        startTransfer(address, true);
    } catch (const SaveRefused &) {
        markUnhealthy(kSaveFailedText);
    } catch (const std::exception &error) {
        markUnhealthy(refusalText(error, kVerificationText));
    }
}

// The literal is split after "\x7f" because E and F are hex digits: in one piece, the escape would
// take in the E as well. Fewer than four bytes can pass as "#!" but not as ELF.
bool WindowsDriver::magicAccepted() const
{
    return m_magic.startsWith("#!")
        || m_magic
        == QByteArrayLiteral("\x7f"
                             "ELF");
}

void WindowsDriver::finishInstaller()
{
    try {
        // Size, start and hash must hold before the file is committed. toHex() gives lower-case
        // digits, so the declared sum matches only in lower case.
        requireHandoff(m_received == m_release.bytes && magicAccepted()
                       && QString::fromLatin1(m_hash.result().toHex()) == m_release.sha256
                       && m_installerFile);
        // The commit precedes sealInstaller(), which works on the finished file in the stage. The
        // reset after it leaves cancel() no file to discard.
        requireSaved(m_installerFile->commit());
        m_installerFile.reset();
        m_launcher->sealInstaller(m_stagePath);
        m_installerPhase = false;
        // Set after sealing, so a failure in any step above leaves canInstall() false.
        m_installerReady = true;
        report(kVerifiedText.arg(m_release.version));
    } catch (const SaveRefused &) {
        markUnhealthy(kSaveFailedText);
    } catch (const std::exception &error) {
        markUnhealthy(refusalText(error, kVerificationText));
    }
}

void WindowsDriver::install()
{
    if (!m_installerReady || m_handingOff || m_committed)
        return;
    try {
        // Checked again because the installation may have changed while the verified update was
        // waiting for the user.
        checkUpdateCompatibility(m_release, m_launcher->currentInstall(), m_options.clientBuild);
        // The moment of expiry itself is too late: with expiresAt at 100, 99 passes and 100 does
        // not.
        requireHandoff(now() < m_release.expiresAt);
        m_launcher->startHandoff(m_stagePath, m_release);
        // Hands control to the timer: from now on poll() follows the hand-off, with its time limit
        // counted from the restart below.
        m_handingOff = true;
        m_elapsed.restart();
        report(kPreparingText);
    } catch (const std::exception &error) {
        markUnhealthy(refusalText(error, kNotStartedText));
    }
}

// After the commit nothing is polled or cleaned up, as the stage then belongs to the installation.
// While a verified installer waits, busy() holds the clean-up back.
void WindowsDriver::poll()
{
    if (m_committed)
        return;
    // The transfer keeps its own time.
    if (m_reply)
        return;
    if (m_handingOff)
        return pollHandoff();
    // A stage that could not go before is tried again while nothing runs.
    if (!busy())
        m_launcher->cleanup();
}

void WindowsDriver::pollHandoff()
{
    const int state = m_launcher->handoffState();
    // The time limit is tested along with the state, so a hand-off that turns ready after
    // handoffMs is given up as well.
    if (state == WindowsInstallLauncher::NotRunning || m_elapsed.elapsed() > m_limits.handoffMs)
        return markUnhealthy(kHandoffFailedText);
    if (state != WindowsInstallLauncher::Ready)
        return;
    // The preparation takes time, so a release that was valid in install() may have expired by
    // now. This is the last test before the commit.
    if (now() >= m_release.expiresAt)
        return markUnhealthy(kExpiredText);
    try {
        // The point of no return: a failure up to here cancels and leaves the application running.
        m_launcher->commit();
    } catch (const std::exception &) {
        return markUnhealthy(kCommitRefusedText);
    }
    m_handingOff = false;
    // Set before the report and the quit callback, so a cancel() that either of them causes
    // returns at once and cannot withdraw the committed stage.
    m_committed = true;
    m_installerReady = false;
    report(kQuittingText);
    if (m_quit)
        m_quit();
}

// Also the common reset after a failure. m_release and m_stagePath keep their old values; the
// cleared flags keep them from being used until a new check fills them.
void WindowsDriver::cancel()
{
    if (m_committed)
        return;
    // Raised before abort(), which can deliver the finish at once: the callback then finds an old
    // number and returns. For the same reason m_reply is cleared first and the reply is reached
    // through a local pointer.
    ++m_generation;
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    // A partly written installer is discarded before the launcher is asked to clean up the stage
    // that holds it.
    if (m_installerFile) {
        m_installerFile->cancel();
        m_installerFile.reset();
    }
    m_installerReady = false;
    m_handingOff = false;
    m_installerPhase = false;
    m_document.clear();
    m_documentAddress.clear();
    m_launcher->cleanup();
}

} // namespace TobrinSoftware
