/*
 * Runs makePrivateFolders against a scratch directory and checks the resulting modes, owners and
 * folder syncs. The ourFolders rows each name a starting state and a umask; the test builds that
 * state, points XDG_DATA_HOME at it, makes the call and compares the modes with 0700 for our
 * folders and the old mode for the rest. The two sync tests read FailingSync's counters before and
 * after a call, since only the difference says what that call did.
 */
#include "core/privatefolders.h"
#include "failingsync.h"
#include "temproot.h"
#include "umaskscope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using TobrinCore::makePrivateFolders;
using TobrinTest::modeOf;
using TobrinTest::TempRoot;

namespace {

// What an earlier run, the system or another user left on the way.
enum class Before {
    Nothing,
    OursLeftOpen,      // made by an earlier run under umask 002
    DataFolderOpen,    // above our folders
    OursOfAnotherUser, // "TobrinQt" given to someone else
    // "TobrinQt" is a link to `elsewhere`: the call has to refuse and put nothing behind the link.
    LinkInsideOurs,
    // The data folder itself is a link to `real`. It lies above our folders, so the call still
    // succeeds.
    LinkAboveOurs,
};

// chmod ignores the umask, so a folder set to 0775 here really has 0775, which mkpath alone would
// not guarantee.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Lets QVariant carry the enum from addColumn to QFETCH. The macro specialises a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Before)

class PrivateFoldersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The same name as the folder `top` in ourFolders; keep the two equal.
    void initTestCase() { QCoreApplication::setOrganizationName(QStringLiteral("QuorvaleTobrin")); }
    void ourFolders_data();
    void ourFolders();
    void madeFoldersAreSynced();
    void failedSyncFails();
};

void PrivateFoldersTest::ourFolders_data()
{
    // Written in octal like the modes. Under 002 a plain mkdir with 0777 gives 0775, and under 000
    // it gives 0777, so these rows fail if the mode is left to the umask.
    QTest::addColumn<int>("mask");
    QTest::addColumn<Before>("before");
    QTest::addColumn<bool>("made");
    QTest::addRow("umask 002, nothing yet") << 002 << Before::Nothing << true;
    QTest::addRow("umask 000, nothing yet") << 000 << Before::Nothing << true;
    QTest::addRow("umask 002, ours left 0775") << 002 << Before::OursLeftOpen << true;
    QTest::addRow("umask 000, ours left 0775") << 000 << Before::OursLeftOpen << true;
    QTest::addRow("data folder above ours 0775") << 002 << Before::DataFolderOpen << true;
    QTest::addRow("a folder of ours given to another user") << 002 << Before::OursOfAnotherUser << true;
    QTest::addRow("a link inside ours") << 022 << Before::LinkInsideOurs << false;
    QTest::addRow("a link above ours") << 022 << Before::LinkAboveOurs << true;
}

void PrivateFoldersTest::ourFolders()
{
    QFETCH(int, mask);
    QFETCH(Before, before);
    QFETCH(bool, made);
    const TempRoot root;
    QVERIFY(root.isValid());
    const QString real = root.filePath(QStringLiteral("real"));
    const QString data = root.filePath(QStringLiteral("data"));
    const QString top = data + QStringLiteral("/QuorvaleTobrin");
    // Outermost first; the cases below use index 1 as the folder that is given away or replaced by
    // a link.
    const QStringList ours{top, top + QStringLiteral("/TobrinQt"),
                           top + QStringLiteral("/TobrinQt/f1-guest")};
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere) && setMode(elsewhere, 0775));
    switch (before) {
    case Before::Nothing:
        break;
    case Before::OursLeftOpen:
        // Going from the outside in, mkpath adds one folder at a time and setMode then opens it,
        // so all three start at 0775.
        for (const QString &folder : ours)
            QVERIFY(QDir().mkpath(folder) && setMode(folder, 0775));
        break;
    case Before::DataFolderOpen:
        QVERIFY(QDir().mkpath(data) && setMode(data, 0775));
        break;
    case Before::OursOfAnotherUser:
        // Only root may give a folder away; for other users this row is skipped, not failed.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(ours.at(1)) && setMode(ours.at(1), 0775));
        QCOMPARE(::chown(QFile::encodeName(ours.at(1)).constData(), 65534, 65534), 0);
        break;
    case Before::LinkInsideOurs:
        QVERIFY(QDir().mkpath(top));
        QVERIFY(QFile::link(elsewhere, ours.at(1)));
        break;
    case Before::LinkAboveOurs:
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, data));
        break;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    bool answer = false;
    {
        // The umask belongs to the whole process, so the braces keep the row's value to this one
        // call and the checks run without it.
        const TobrinTest::UmaskScope scoped{mode_t(mask)};
        answer = makePrivateFolders(ours.last());
    }
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(answer, made);

    // Nobody else's folder and nothing above ours changed.
    QCOMPARE(modeOf(elsewhere), mode_t(0775));
    if (before == Before::DataFolderOpen)
        QCOMPARE(modeOf(data), mode_t(0775));
    if (before == Before::Nothing)
        QCOMPARE(modeOf(data), mode_t(0700)); // made by us
    // Our folders around the foreign one are still closed to 0700, while its owner and its 0775
    // stay. Return here, because the loop at the end expects 0700 of all three.
    if (before == Before::OursOfAnotherUser) {
        QCOMPARE(QFileInfo(ours.at(1)).ownerId(), 65534u);
        QCOMPARE(modeOf(ours.at(1)), mode_t(0775));
        QCOMPARE(modeOf(ours.at(0)), mode_t(0700));
        QCOMPARE(modeOf(ours.at(2)), mode_t(0700));
        return;
    }
    // Had the link been followed, "f1-guest" would now exist in `elsewhere`; a false answer alone
    // would not rule that out.
    if (!made) {
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/f1-guest")));
        return;
    }
    for (const QString &folder : ours)
        QCOMPARE(modeOf(folder), mode_t(0700));
}

// Each folder made is synced, and so is the folder that names it: after a
// power cut the folders that hold documents are still there. Folders that
// were there already are not synced again.
void PrivateFoldersTest::madeFoldersAreSynced()
{
    const TempRoot root;
    const QString made = root.filePath(QStringLiteral("a/b"));
    const QStringList synced{root.path(), root.filePath(QStringLiteral("a")), made};
    QList<unsigned> before;
    // Counts taken before the call, in the order of `synced`, so that the checks below compare
    // differences.
    for (const QString &folder : synced)
        before.append(TobrinTest::FailingSync::folderSyncsOf(folder));
    QVERIFY(makePrivateFolders(made));
    // The root names "a", "a" names "b"; each new folder is synced itself.
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(synced.at(0)), before.at(0) + 1);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(synced.at(1)), before.at(1) + 2);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(synced.at(2)), before.at(2) + 1);

    // A second call finds the folders in place, so the count for "b" stays one above its start.
    QVERIFY(makePrivateFolders(made));
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(synced.at(2)), before.at(2) + 1);
}

// A folder the disk may lose is not reported as made.
void PrivateFoldersTest::failedSyncFails()
{
    const TempRoot root;
    const QString folder = root.filePath(QStringLiteral("a"));
    {
        const TobrinTest::FailingSync disk(root.path(), TobrinTest::FailingSync::Fails::FoldersOnly);
        // The higher count shows that a folder sync did fail during the call, so the false answer
        // has not come from some other error alone.
        const unsigned failedBefore = TobrinTest::FailingSync::failedSoFar();
        QVERIFY(!makePrivateFolders(folder + QStringLiteral("/b")));
        QVERIFY(TobrinTest::FailingSync::failedSoFar() > failedBefore);
    }
    // With the failing disk gone, the same call succeeds, whatever the first try left behind.
    QVERIFY(makePrivateFolders(folder + QStringLiteral("/b")));
}

QTEST_GUILESS_MAIN(PrivateFoldersTest)
#include "tst_privatefolders.moc"
