/*
 * Tests the path from an item on disk to a stored binding, from the binding back to a URL, and
 * from the URL to something opened. A temporary tree is rebuilt before every test row, so rows can
 * rename, relink or delete items without disturbing one another. Capture and resolve share one
 * KeyedTargets object, and the change rows alter the disk or the binding map between the two
 * calls. Programs are started for real and report through a file that the test polls for, while
 * URLs meant for the desktop end up in recording handlers or a fake xdg-open script.
 */
#include "keyedtargets.h"
#include "shortcuts/localitem.h"
#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutopener.h"
#include "temproot.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <functional>

using namespace TobrinShortcuts;

namespace {

using Change = std::function<void(const TobrinTest::TempRoot &, QVariantMap &binding)>;

// Adds the execute bits to the permissions the file already has, so read and write access stay as
// they were. The result is false when the permissions cannot be set, so callers wrap it in
// QVERIFY.
bool makeExecutable(const QString &path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

// Records what the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by name through the meta-object system, so it has to stay a slot
    // with a single QUrl argument.
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// Test data columns are stored as QVariant, so the std::function type must be a known metatype
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Change)

class ShortcutTargetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void captureAndResolve_data();
    void captureAndResolve();
    void resolveAfterChange_data();
    void resolveAfterChange();
    void deviceKey();
    void openerStartsProgramWithoutShell();
    void openerReportsProgramThatCannotStart();
    void openerHandsOtherTargetsToDesktop();
    void openedTargetsGetTheGivenEnvironment_data();
    void openedTargetsGetTheGivenEnvironment();

private:
    // Replaced by init() for each row; paths taken from it are valid only within that row.
    std::unique_ptr<TobrinTest::TempRoot> m_root;
    TobrinTest::KeyedTargets m_targets;
};

// Qt Test calls this before each test function and, for data-driven ones, before each row. The
// items differ in extension, first bytes and execute bit, since the capture rows show that the
// accepted kind depends on more than one of these.
void ShortcutTargetsTest::init()
{
    m_root = std::make_unique<TobrinTest::TempRoot>();
    QVERIFY(m_root->isValid());
    const TobrinTest::TempRoot &r = *m_root;
    QVERIFY(QDir().mkpath(r.filePath(QStringLiteral("folder"))));
    QVERIFY(r.write(QStringLiteral("doc.txt"), "notes"));
    QVERIFY(r.write(QStringLiteral("run.sh"), "#!/bin/sh\nexit 0\n"));
    QVERIFY(makeExecutable(r.filePath(QStringLiteral("run.sh"))));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), r.filePath(QStringLiteral("true"))));
    QVERIFY(makeExecutable(r.filePath(QStringLiteral("true"))));
    // Two bytes are enough content for the capture rows, which expect this item to count as an
    // application although makeExecutable() is not called on it.
    QVERIFY(r.write(QStringLiteral("TOOL.EXE"), "MZ"));
    QVERIFY(r.write(QStringLiteral("a.LNK"), "L"));
    // If something executed this entry, the Exec line would create a file. The capture rows expect
    // it to be refused both as a file and as an application.
    QVERIFY(r.write(QStringLiteral("a.desktop"), "[Desktop Entry]\nExec=touch pwned\n"));
    // Has the execute bit but no "#!" line, unlike run.sh. The rows expect it to remain a plain
    // file, so the bit alone does not make an application.
    QVERIFY(r.write(QStringLiteral("text-x.txt"), "plain text"));
    QVERIFY(makeExecutable(r.filePath(QStringLiteral("text-x.txt"))));
    QVERIFY(QFile::link(r.filePath(QStringLiteral("doc.txt")), r.filePath(QStringLiteral("link.txt"))));
    QVERIFY(r.write(QStringLiteral("real/inner.txt"), "inner"));
    // A link to a folder, used to reach real/inner.txt through a linked parent, as opposed to
    // link.txt, where the item itself is the link.
    QVERIFY(QFile::link(r.filePath(QStringLiteral("real")), r.filePath(QStringLiteral("via"))));
}

// Each row gives the requested kind, the path and the canonical path expected in the binding. Most
// items appear under a second kind too, because capture has to refuse an item whose actual kind
// differs from the requested one instead of correcting it.
void ShortcutTargetsTest::captureAndResolve_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");      // below the root unless it starts with '=' (as given)
    QTest::addColumn<QString>("canonical"); // below the root; empty: refused

    const QString folder = QStringLiteral("folder"), file = QStringLiteral("file"),
                  app = QStringLiteral("application");
    QTest::addRow("folder") << folder << "folder"
                            << "folder";
    QTest::addRow("folder as file") << file << "folder"
                                    << "";
    QTest::addRow("file") << file << "doc.txt"
                          << "doc.txt";
    QTest::addRow("file as application") << app << "doc.txt"
                                         << "";
    QTest::addRow("file as folder") << folder << "doc.txt"
                                    << "";
    QTest::addRow("script") << app << "run.sh"
                            << "run.sh";
    QTest::addRow("script as file") << file << "run.sh"
                                    << "";
    QTest::addRow("copy of /bin/true") << app << "true"
                                       << "true";
    QTest::addRow("TOOL.EXE") << app << "TOOL.EXE"
                              << "TOOL.EXE";
    QTest::addRow("TOOL.EXE as file") << file << "TOOL.EXE"
                                      << "";
    QTest::addRow("a.LNK") << file << "a.LNK"
                           << "";
    QTest::addRow("a.desktop") << file << "a.desktop"
                               << "";
    QTest::addRow("a.desktop as application") << app << "a.desktop"
                                              << "";
    QTest::addRow("executable text file") << file << "text-x.txt"
                                          << "text-x.txt";
    QTest::addRow("executable text as application") << app << "text-x.txt"
                                                    << "";
    QTest::addRow("website kind") << QStringLiteral("website") << "doc.txt"
                                  << "";
    // The "=" is cut off by the test, so capture receives the bare "doc.txt". It is refused for
    // being relative, even though an item of that name exists under the root.
    QTest::addRow("relative") << file << "=doc.txt"
                              << "";
    QTest::addRow("network path") << file << "=//x/doc.txt"
                                  << "";
    QTest::addRow("missing") << file << "missing.txt"
                             << "";
    // A link as the last path component is refused, although its target doc.txt would be accepted
    // on its own.
    QTest::addRow("link") << file << "link.txt"
                          << "";
    QTest::addRow("dot-dot") << file << "folder/../doc.txt"
                             << "doc.txt";
    // Links in parent folders are followed rather than refused: "via/inner.txt" is stored as
    // "real/inner.txt".
    QTest::addRow("linked parent") << file << "via/inner.txt"
                                   << "real/inner.txt";
}

void ShortcutTargetsTest::captureAndResolve()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(QString, canonical);
    const QString given = path.startsWith(u'=') ? path.mid(1) : m_root->filePath(path);
    // A marker value, so the later comparisons show that a successful call leaves the error string
    // alone instead of clearing it.
    QString error = QStringLiteral("untouched");
    const QVariantMap binding = m_targets.captureTarget(kind, given, &error);
    // A refusal yields an empty map and one common text, whatever the reason for it was.
    if (canonical.isEmpty()) {
        QCOMPARE(binding, QVariantMap());
        QCOMPARE(error, itemRefusedText());
        return;
    }
    const QString expected = m_root->filePath(canonical);
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(binding.value(QStringLiteral("path")).toString(), expected);
    const QString identity = binding.value(QStringLiteral("identity")).toString();
    // Four groups of digits with a colon plus a final group make five numbers, so "1:2:3:4:5"
    // matches and "1:2:3:4" does not. The \A and \z anchors also rule out a trailing newline,
    // which "$" would let through.
    QVERIFY2(QRegularExpression(QStringLiteral("\\A(?:[0-9]+:){4}[0-9]+\\z")).match(identity).hasMatch(),
             qPrintable(identity));
    // The bookmark is the base64 form of the identity text: "1:2:3:4:5" becomes "MToyOjM6NDo1".
    // The two fields must therefore change together.
    QCOMPARE(binding.value(QStringLiteral("bookmark")).toString(),
             QString::fromLatin1(identity.toUtf8().toBase64()));
    QVERIFY(validateTargetBinding(binding));
    // Resolving right after capture has to give back the canonical path, not the one passed in, so
    // for the linked parent the URL points into "real".
    QCOMPARE(m_targets.resolveTarget(kind, binding, &error), QUrl::fromLocalFile(expected));
    QCOMPARE(error, QStringLiteral("untouched"));
}

// Each change runs after a successful capture and edits either the disk or the binding. What
// counts is whether the path still leads to the very item that was captured.
void ShortcutTargetsTest::resolveAfterChange_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("item");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("resolves");

    const QString file = QStringLiteral("file");
    // Content, size and modification time may change while the file stays the same, so resolving
    // must not depend on them. The QFile is closed at the end of the lambda, which flushes the
    // text before the resolve.
    QTest::addRow("appended") << file << "doc.txt"
                              << Change([](const TobrinTest::TempRoot &r, QVariantMap &) {
                                     QFile f(r.filePath(QStringLiteral("doc.txt")));
                                     QVERIFY(f.open(QIODevice::Append));
                                     f.write(" and more");
                                 })
                              << true;
    QTest::addRow("renamed over") << file << "doc.txt"
                                  << Change([](const TobrinTest::TempRoot &r, QVariantMap &) {
                                         QVERIFY(r.write(QStringLiteral("new.txt"), "notes"));
                                         // The POSIX call replaces an existing destination in one
                                         // step, whereas QFile::rename refuses when the new name
                                         // is taken. Name and contents end up as before, yet it is
                                         // a different file and must not resolve.
                                         QVERIFY(::rename(qPrintable(r.filePath(QStringLiteral("new.txt"))),
                                                          qPrintable(r.filePath(QStringLiteral("doc.txt"))))
                                                 == 0);
                                     })
                                  << false;
    QTest::addRow("deleted") << file << "doc.txt" << Change([](const TobrinTest::TempRoot &r, QVariantMap &) {
        QVERIFY(QFile::remove(r.filePath(QStringLiteral("doc.txt"))));
    }) << false;
    // The link leads to the originally captured file under its new name, so following it would
    // find the right item. Resolving must still fail because the path itself is now a link.
    QTest::addRow("replaced by a link")
        << file << "doc.txt" << Change([](const TobrinTest::TempRoot &r, QVariantMap &) {
               QVERIFY(QFile::rename(r.filePath(QStringLiteral("doc.txt")),
                                     r.filePath(QStringLiteral("moved.txt"))));
               QVERIFY(QFile::link(r.filePath(QStringLiteral("moved.txt")),
                                   r.filePath(QStringLiteral("doc.txt"))));
           })
        << false;
    // Changes the bookmark alone. It is well-formed base64 but no longer encodes the identity next
    // to it.
    QTest::addRow("foreign bookmark")
        << file << "doc.txt" << Change([](const TobrinTest::TempRoot &, QVariantMap &b) {
               b.insert(QStringLiteral("bookmark"),
                        QString::fromLatin1(QByteArrayLiteral("1:2:3:4:5").toBase64()));
           })
        << false;
    // Here identity and bookmark agree with each other, so the mismatch can only show up by
    // comparing them with the file on disk.
    QTest::addRow("other identity") << file << "doc.txt"
                                    << Change([](const TobrinTest::TempRoot &, QVariantMap &b) {
                                           const QString other = QStringLiteral("1:2:3:4:5");
                                           b.insert(QStringLiteral("identity"), other);
                                           b.insert(QStringLiteral("bookmark"),
                                                    QString::fromLatin1(other.toUtf8().toBase64()));
                                       })
                                    << false;
    // The file is unchanged apart from its mode, but without the execute bit it no longer
    // qualifies as an application.
    QTest::addRow("x bit removed") << QStringLiteral(
        "application") << "run.sh" << Change([](const TobrinTest::TempRoot &r, QVariantMap &) {
        QVERIFY(QFile::setPermissions(r.filePath(QStringLiteral("run.sh")),
                                      QFile::ReadOwner | QFile::WriteOwner));
    }) << false;
}

void ShortcutTargetsTest::resolveAfterChange()
{
    QFETCH(QString, kind);
    QFETCH(QString, item);
    QFETCH(Change, change);
    QFETCH(bool, resolves);
    QVariantMap binding = m_targets.captureTarget(kind, m_root->filePath(item), nullptr);
    QVERIFY(!binding.isEmpty());
    // The binding is passed by reference, so a row can edit it in place. A QVERIFY that fails
    // inside the lambda returns from the lambda only; the checks below still run.
    change(*m_root, binding);
    QString error;
    const QUrl url = m_targets.resolveTarget(kind, binding, &error);
    QCOMPARE(url, resolves ? QUrl::fromLocalFile(m_root->filePath(item)) : QUrl());
    QCOMPARE(error, resolves ? QString() : targetChangedText());
}

// The key depends on both the machine id and the home path, and an empty id gives an empty key
// instead of a hash of the path alone. The last check ties the native targets to the same function
// and inputs.
void ShortcutTargetsTest::deviceKey()
{
    const QByteArray id = QByteArrayLiteral("0123456789abcdef0123456789abcdef");
    // Frozen: a change here orphans every shortcut file and backup owner.
    QCOMPARE(computeDeviceKey(id, QStringLiteral("/home/alice")),
             QStringLiteral("977a4d9c6e89fb59732dea27d5ecdd0f592046a3be1caceae320065ff9956550"));
    QCOMPARE(computeDeviceKey({}, QStringLiteral("/home/alice")), QString());
    QVERIFY(computeDeviceKey(id, QStringLiteral("/home/bob"))
            != computeDeviceKey(id, QStringLiteral("/home/alice")));
    QCOMPARE(makeNativeTargets()->deviceKey(), computeDeviceKey(machineUniqueId(), QDir::homePath()));
}

void ShortcutTargetsTest::openerStartsProgramWithoutShell()
{
    const QString folder = m_root->filePath(QStringLiteral("prog dir"));
    // The space and the semicolon would split this name if it passed through a shell, which would
    // then run "touch pwned" as a second command.
    const QString script = folder + QStringLiteral("/run me; touch pwned");
    // Writes the argument count and the working directory. The text goes to a temporary name first
    // and is then moved, so the polling test cannot see a half-written marker.
    QVERIFY(m_root->write(
        QStringLiteral("prog dir/run me; touch pwned"),
        "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$(pwd)\" > marker.tmp && mv marker.tmp marker\n"));
    QVERIFY(makeExecutable(script));
    QVERIFY(openShortcutTarget(QUrl::fromLocalFile(script), QProcessEnvironment::systemEnvironment()));
    const QString marker = folder + QStringLiteral("/marker");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
    // Expects no arguments and the program's own folder as working directory.
    QCOMPARE(m_root->read(QStringLiteral("prog dir/marker")), QByteArray("0\n" + folder.toUtf8() + "\n"));
    // A shell could have run the touch in the program's folder or in the test's current one, so
    // both are checked.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/pwned")));
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

void ShortcutTargetsTest::openerReportsProgramThatCannotStart()
{
    // The file exists and is executable, but its interpreter does not exist, so the failure
    // appears only when the system tries to start it.
    QVERIFY(m_root->write(QStringLiteral("broken"), "#!/nonexistent/interpreter\n"));
    QVERIFY(makeExecutable(m_root->filePath(QStringLiteral("broken"))));
    // Must come before the call. Qt Test also fails the test if the announced message does not
    // arrive, so this checks the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, "A shortcut program did not start");
    QVERIFY(!openShortcutTarget(QUrl::fromLocalFile(m_root->filePath(QStringLiteral("broken"))),
                                QProcessEnvironment::systemEnvironment()));
}

void ShortcutTargetsTest::openerHandsOtherTargetsToDesktop()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    // text-x.txt belongs here despite its execute bit, since it is not a program.
    const QList<QUrl> urls{QUrl::fromLocalFile(m_root->filePath(QStringLiteral("folder"))),
                           QUrl::fromLocalFile(m_root->filePath(QStringLiteral("doc.txt"))),
                           QUrl::fromLocalFile(m_root->filePath(QStringLiteral("text-x.txt"))),
                           QUrl(QStringLiteral("https://example.com/page"))};
    // A PATH without xdg-open.
    QProcessEnvironment environment;
    // The folder is empty, so no xdg-open is found there and the URLs reach QDesktopServices,
    // where the handlers record them.
    environment.insert(QStringLiteral("PATH"), m_root->filePath(QStringLiteral("folder")));
    for (const QUrl &url : urls)
        QVERIFY(openShortcutTarget(url, environment));
    // Handlers are registered for the whole process and would otherwise also catch URLs opened by
    // later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened, urls);
}

void ShortcutTargetsTest::openedTargetsGetTheGivenEnvironment_data()
{
    QTest::addColumn<QString>("target"); // below the root; a web page when empty
    QTest::addColumn<bool>("desktop");   // goes to xdg-open, which receives the path or the address
    QTest::addRow("program") << QStringLiteral("bin/report") << false;
    QTest::addRow("folder") << QStringLiteral("folder") << true;
    QTest::addRow("document") << QStringLiteral("doc.txt") << true;
    QTest::addRow("web page") << QString() << true;
}

// Programs and the desktop's opener run with the environment they are
// given, whatever this process has set for itself.
void ShortcutTargetsTest::openedTargetsGetTheGivenEnvironment()
{
    QFETCH(QString, target);
    QFETCH(bool, desktop);
    // "${QT_QPA_PLATFORM-unset}" prints "unset" only if the variable is missing; an empty value
    // would print an empty line. "$1" is empty for a program started without arguments.
    const QByteArray report
        = "#!/bin/sh\n"
          "printf '%s\\n' \"${QT_QPA_PLATFORM-unset}\" \"$XDG_DATA_HOME\" \"$XDG_RUNTIME_DIR\" \"$1\" "
          "> \"$REPORT.tmp\" && mv \"$REPORT.tmp\" \"$REPORT\"\n";
    QVERIFY(m_root->write(QStringLiteral("bin/report"), report));
    QVERIFY(m_root->write(QStringLiteral("bin/xdg-open"), report));
    QVERIFY(makeExecutable(m_root->filePath(QStringLiteral("bin/report"))));
    QVERIFY(makeExecutable(m_root->filePath(QStringLiteral("bin/xdg-open"))));
    const QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();
    const QStringList own{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("XDG_DATA_HOME"),
                          QStringLiteral("XDG_RUNTIME_DIR")};
    // Runs on early returns from a failed QVERIFY too. Variables that were absent are removed
    // again, not set to an empty string.
    const auto restore = qScopeGuard([&] {
        for (const QString &name : own) {
            if (saved.contains(name))
                qputenv(name.toLocal8Bit().constData(), saved.value(name).toLocal8Bit());
            else
                qunsetenv(name.toLocal8Bit().constData());
        }
    });
    // These values differ from the ones passed below, so any that leak from this process into the
    // child show up in the report.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_DATA_HOME", "/resolved/data");
    qputenv("XDG_RUNTIME_DIR", "/resolved/runtime");

    QProcessEnvironment environment;
    // The root's bin folder comes first so that its xdg-open wins over an installed one. The
    // system folders are still needed for mv.
    environment.insert(QStringLiteral("PATH"),
                       m_root->filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/home/user/linked data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/linked"));
    const QString reportFile = m_root->filePath(QStringLiteral("report"));
    environment.insert(QStringLiteral("REPORT"), reportFile);
    const QUrl url = target.isEmpty() ? QUrl(QStringLiteral("https://example.com/a%20b?q=1"))
                                      : QUrl::fromLocalFile(m_root->filePath(target));
    const QByteArray argument = !desktop ? QByteArray()
        : target.isEmpty()               ? QByteArray("https://example.com/a%20b?q=1")
                                         : m_root->filePath(target).toUtf8();
    QVERIFY(openShortcutTarget(url, environment));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(reportFile), 20000);
    QCOMPARE(m_root->read(QStringLiteral("report")),
             QByteArray("unset\n/home/user/linked data\n/run/user/linked\n" + argument + "\n"));
}

QTEST_MAIN(ShortcutTargetsTest)
#include "tst_targets.moc"
