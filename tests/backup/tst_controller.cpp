/*
 * Drives the backup controller from export through preview to confirmation, and checks the
 * message, preview map and files left behind at each outcome. Every test body builds its own
 * Bench, so no profile, clock or controller state passes between tests. The usual path is ready(),
 * which exports a backup, then preview(), which reads it back and yields a token, then confirm()
 * with that token. Confirming writes a pending intent into the data folder and asks for a restart;
 * the live stores are not rewritten here. The last tests go through real file dialogs, links and a
 * running event loop.
 */
#include "app/backupstartup.h"
#include "backup/backupcontroller.h"
#include "backup/backupdocument.h"
#include "filedialoganswer.h"
#include "manualclock.h"
#include "profilefixture.h"
#include "shortcutfixture.h"
#include "core/filesafety.h"
#include "temproot.h"
#include "troubledfolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

using namespace TobrinBackup;
using TobrinTest::TempRoot;
namespace Fixture = TobrinTest::BackupFixture;
namespace Shortcuts = TobrinTest::ShortcutFixture;

namespace {

// The reader captures the path by value and opens the file only when called. The controller is
// given this function rather than bytes, so a later call sees whatever the file holds by then;
// sourceEditedBeforeConfirm depends on that.
Controller::Reader readerOf(const QString &path)
{
    // The size limit is applied while reading, so an oversized file is not first loaded whole.
    return [path] { return TobrinCore::readFileLimited(path, kMaxDocumentBytes); };
}

// A window whose close handler refuses, as the main window does while the pet shows.
class StubbornWindow : public QWidget
{
protected:
    // An ignored close event keeps the window open, and a quit that first asks the windows to
    // close can be stopped by it. restartDespiteRefusingWindow uses this to show that a confirmed
    // restore still ends the event loop.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

} // namespace

// A profile with its four stores open, a session and the controller over
// them, and a backup of the profile saved outside it.
struct Bench
{
    // The member order is part of the setup: initialisers run from top to bottom, so the folder
    // exists before the profile is written, and the profile before the session and stores open it.
    // Destruction runs in reverse, so the controller goes first and the folder last.
    TempRoot temp;
    QString root = temp.filePath(QStringLiteral("data"));
    QString backupPath = temp.filePath(QStringLiteral("backup.json"));
    bool made = Fixture::makeProfile(root, Fixture::owner(), Fixture::mixedItems({}));
    // The data folder is a subfolder of the temporary root, which leaves room beside it for
    // backups that count as outside the profile.
    Session session{root, Shortcuts::device, coreModules()};
    std::unique_ptr<Fixture::OpenStores> stores = std::make_unique<Fixture::OpenStores>(root,
                                                                                        Fixture::owner());
    // Time stands at 5000 ms until a test moves it, so expiry is tested without waiting.
    TobrinTest::ManualClock clock{5000};
    // The controller keeps a pointer to the session and callbacks that capture this Bench, so a
    // Bench must stay where it was built. The first callback reports the stores' fingerprints; the
    // second says whether the controller may act, and turns false while the schedule is being
    // edited or a store is unhealthy.
    Controller controller{&session, Fixture::owner(), [this] { return stores->fingerprints(); },
                          [this] { return stores->healthy() && !stores->schedule.editing(); },
                          clock.monotonicMs()};

    bool ready()
    {
        // The export comes last because it needs everything before it. It leaves backup.json for
        // preview() to read and also sets the controller's message, which a test may check
        // straight afterwards.
        return made && stores->healthy() && controller.available() && controller.exportTo(backupPath);
    }
    bool preview(const QString &mode = QStringLiteral("restore"),
                 const QString &name = QStringLiteral("backup.json"))
    {
        // The name is only what the preview shows as its source; the bytes come from backupPath
        // whatever name is passed.
        return controller.previewRestore(readerOf(backupPath), name, mode);
    }
    // The token is the id inside the current preview, so it must be fetched before anything clears
    // that preview.
    QString token() const { return controller.preview().value(QStringLiteral("id")).toString(); }
};

// Qt Test runs the private slots. One whose name ends in _data supplies the rows for the slot of
// the same name without that ending, and a fresh Bench is built for each row.
class BackupControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void exportAndPreviewMap()
    {
        Bench b;
        QVERIFY(b.ready());
        QCOMPARE(
            b.controller.message(),
            QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。"));
        // The name has 150 one-unit characters and 25 surrogate pairs, 200 UTF-16 units in all. A
        // limit of 160 units leaves 10 after the first 150, which is room for exactly five pairs.
        const QString name = QStringLiteral("备").repeated(150) + QStringLiteral("😀").repeated(25);
        QVERIFY(b.preview(QStringLiteral("restore"), name));
        const QVariantMap p = b.controller.preview();
        // The ten entries are the nine read below and the id behind token(). A key added to the
        // preview has to be counted here too.
        QCOMPARE(p.size(), 10);
        QCOMPARE(p.value(QStringLiteral("mode")).toString(), QStringLiteral("restore"));
        // Cut to 160 units without splitting the pair that straddles the cut.
        QCOMPARE(p.value(QStringLiteral("source")).toString(),
                 name.left(150) + QStringLiteral("😀").repeated(5));
        QCOMPARE(p.value(QStringLiteral("sourceSHA256")).toString(),
                 TobrinCore::sha256Hex(b.temp.read(QStringLiteral("backup.json"))));
        // The fixture's five shortcuts include three that count as needing a new choice of target
        // after a restore, in line with the export message checked above.
        QCOMPARE(p.value(QStringLiteral("shortcuts")).toInt(), 5);
        QCOMPARE(p.value(QStringLiteral("reselect")).toInt(), 3);
        QCOMPARE(p.value(QStringLiteral("groups")).toInt(), 0);
        // Backup and live farm hold the same coins because nothing has changed since ready() made
        // the export.
        QCOMPARE(p.value(QStringLiteral("coins")).toInt(), b.stores->farm.coins());
        QCOMPARE(p.value(QStringLiteral("currentCoins")).toInt(), b.stores->farm.coins());
        QVERIFY(p.value(QStringLiteral("includesSchedule")).toBool());
        QVERIFY(TobrinCore::isCanonicalUuid(b.token()));
        QCOMPARE(b.controller.message(),
                 QStringLiteral("预览尚未修改存档。确认后退出豆团，下次启动先完成整份恢复。"));
    }

    void confirmAtTheEdgeOfExpiry_data()
    {
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<bool>("confirmed");
        // The preview is taken at 5000 ms, so these rows confirm at 124999, 125000 and 4999 ms. A
        // preview lives for less than 120000 ms, the limit itself being too late, and a negative
        // age is refused instead of being taken as fresh.
        QTest::addRow("119999 ms") << 119999 << true;
        QTest::addRow("120000 ms") << 120000 << false;
        QTest::addRow("clock gone back 1 ms") << -1 << false;
    }

    void confirmAtTheEdgeOfExpiry()
    {
        QFETCH(int, elapsed);
        QFETCH(bool, confirmed);
        Bench b;
        QVERIFY(b.ready());
        QVERIFY(b.preview());
        b.clock.advanceMs(elapsed);
        QSignalSpy restart(&b.controller, &Controller::restartRequested);
        QCOMPARE(b.controller.confirm(b.token()), confirmed);
        // The preview is gone after a refused confirmation as well as an accepted one, so an
        // expired token cannot be tried again once the clock changes.
        QVERIFY(b.controller.preview().isEmpty());
        // The intent file, the restart signal and the queued state must agree: all three appear on
        // success and none on refusal.
        QCOMPARE(QFile::exists(pendingIntentPath(b.root)), confirmed);
        QCOMPARE(restart.size(), confirmed ? 1 : 0);
        QCOMPARE(b.controller.restoreQueued(), confirmed);
        QCOMPARE(b.controller.available(), !confirmed);
        QCOMPARE(b.controller.message(),
                 confirmed ? QStringLiteral("恢复计划已保存。豆团将退出，下次启动应用这份备份。")
                           : QStringLiteral("确认已过期，请重新预览。"));
        if (confirmed) {
            // With a restore queued, the controller must refuse before it opens a dialog. No
            // dialog answer is prepared here, so an open dialog would leave the test waiting.
            QVERIFY(!b.controller.chooseRestore(QStringLiteral("restore")));
            QVERIFY(!b.preview());
        }
    }

    void storeSignalsAndThePreview_data()
    {
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("refresh");
        // The rows separate a real change of the farm, a changed signal with nothing behind it,
        // and a periodic refresh. Only the first may cost the user the preview.
        QTest::addRow("revision changed") << true << false;
        QTest::addRow("revision unchanged") << false << false;
        QTest::addRow("plots refreshed") << false << true;
    }

    void storeSignalsAndThePreview()
    {
        QFETCH(bool, change);
        QFETCH(bool, refresh);
        Bench b;
        QVERIFY(b.ready());
        // The store's signal is wired to invalidatePreview() by hand here. That slot has to
        // compare the data before it drops anything, since the signal alone does not prove a
        // change.
        connect(&b.stores->farm, &TobrinStores::FarmStore::changed, &b.controller,
                &Controller::invalidatePreview);
        QVERIFY(b.preview());
        // The spy starts after the preview, so signals sent while the preview was made are not
        // counted.
        QSignalSpy controllerChanged(&b.controller, &Controller::changed);
        if (change)
            QVERIFY(b.stores->farm.loosen(3));
        else if (refresh)
            b.stores->farm.refresh(); // what the main window's clock does every second
        else
            emit b.stores->farm.changed();
        // A refresh is no change of the farm: the preview is not even looked at.
        if (refresh)
            QCOMPARE(controllerChanged.count(), 0);
        // When the preview survives, the confirmation below proves that it is still usable and not
        // merely still displayed.
        QCOMPARE(b.controller.preview().isEmpty(), change);
        if (change)
            QCOMPARE(b.controller.message(), QStringLiteral("本地数据或编辑状态已改变，请重新预览。"));
        else
            QVERIFY(b.controller.confirm(b.token()));
    }

    void sourceEditedBeforeConfirm()
    {
        Bench b;
        QVERIFY(b.ready());
        QVERIFY(b.preview());
        QVERIFY(b.controller.exportTo(b.backupPath)); // a new export replaces the file (and cancels)
        QVERIFY(b.preview());
        // The token is kept in a variable because the same value is tried twice, the second time
        // after the first refusal has used it up.
        const QString token = b.token();
        // One trailing space leaves the JSON values as they were but changes the bytes, and so the
        // SHA-256 taken at preview time. Confirmation must compare the bytes, not the meaning.
        QVERIFY(
            b.temp.write(QStringLiteral("backup.json"), b.temp.read(QStringLiteral("backup.json")) + " "));
        QVERIFY(!b.controller.confirm(token));
        QCOMPARE(b.controller.message(), QStringLiteral("来源、会话或有效期已变化，存档未修改。"));
        QVERIFY(!QFile::exists(pendingIntentPath(b.root)));
        QVERIFY(!b.controller.confirm(token)); // used up
    }

    void foreignProfile_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("previewed");
        // The same foreign backup is refused as a restore, which would bring in another identity,
        // but accepted as a copy, which keeps the current one.
        QTest::addRow("restore") << "restore" << false;
        QTest::addRow("copy") << "copy" << true;
    }

    void foreignProfile()
    {
        QFETCH(QString, mode);
        QFETCH(bool, previewed);
        Bench b;
        QVERIFY(b.ready());
        const QString other = b.temp.filePath(QStringLiteral("other"));
        QVERIFY(Fixture::makeProfile(other, Fixture::foreignOwner()));
        {
            // The inner scope closes the second session before the controller previews. Its export
            // replaces the file at backupPath, so preview() then reads the foreign backup.
            Session session(other, Shortcuts::device, coreModules());
            QVERIFY(session.saveBackupFile(b.backupPath,
                                           session.exportModules(Fixture::foreignOwner(), {}).document));
        }
        QCOMPARE(b.preview(mode), previewed);
        if (!previewed) {
            QCOMPARE(b.controller.message(),
                     QStringLiteral("这份备份属于另一个游客档案。请选择“复制到当前档案”，当前身份会保留。"));
            return;
        }
        QVERIFY(b.controller.confirm(b.token()));
        const QJsonObject intent = parseCanonicalObject(
            b.temp.read(QStringLiteral("data/backup-pending-v1.json")));
        QCOMPARE(intent.value(QLatin1String("mode")).toString(), QStringLiteral("copy"));
        // The intent names the current owner's profile, not the one the backup came from: a copy
        // takes over the data but not the identity.
        QCOMPARE(intent.value(QLatin1String("profileID")).toString(), Fixture::owner().profileID);
    }

    void refusals()
    {
        Bench b;
        QVERIFY(b.ready());
        QVERIFY(!b.controller.previewPrevious());
        QCOMPARE(b.controller.message(), QStringLiteral("没有可切回的备份。"));
        QVERIFY(!b.controller.hasPrevious());
        // An empty object is well-formed JSON, so the refusal comes from the check of the fields
        // and not from the parser.
        QVERIFY(b.temp.write(QStringLiteral("broken.json"), "{}"));
        QVERIFY(!b.controller.previewRestore(readerOf(b.temp.filePath(QStringLiteral("broken.json"))),
                                             QStringLiteral("broken.json"), QStringLiteral("restore")));
        QCOMPARE(b.controller.message(), QStringLiteral("无法预览备份：unknown or missing fields"));
        // A wall clock in place of the monotonic one: silently no preview.
        b.clock.setMs(1700000000000);
        QVERIFY(!b.preview());
        // The text is still the one left by broken.json, which shows that the refusal set no
        // message of its own.
        QCOMPARE(b.controller.message(), QStringLiteral("无法预览备份：unknown or missing fields"));
        // The clock is put back before the next case, so that the export below is judged on the
        // editing state alone.
        b.clock.setMs(5000);
        b.stores->schedule.beginEditing();
        QVERIFY(!b.controller.exportTo(b.temp.filePath(QStringLiteral("b2.json"))));
        QCOMPARE(b.controller.message(), QStringLiteral("请先结束呼吸练习，并确认本地存档可用。"));
        // Editing has to end first, or the next export would fail with the same message as the
        // last and never reach the check of its path.
        b.stores->schedule.cancelEditing();
        QVERIFY(!b.controller.exportTo(b.root + QStringLiteral("/inside.json")));
        QCOMPARE(b.controller.message(),
                 QStringLiteral("备份未保存：backup export cannot overwrite live profile files"));
    }

    void exportTroubleIsTold_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("message");
        QTest::addRow("name too long")
            << "long" << false << QStringLiteral("备份未保存：文件名太长。请换一个较短的文件名再保存。");
        QTest::addRow("full disk") << "full" << false
                                   << QStringLiteral(
                                          "备份未保存：目标磁盘已满。请清理磁盘空间，或换一个位置再保存。");
        QTest::addRow("read-only disk")
            << "read-only" << false << QStringLiteral("备份未保存：目标磁盘是只读的。请换一个位置再保存。");
        QTest::addRow("folder sync fails")
            << "unsynced" << true
            << QStringLiteral("本地备份已写入，但磁盘在保存时报告了错误，这份备份可能没有完整保存。"
                              "请检查磁盘，或换一个位置再保存一份。");
    }

    // Each cause is told in words the user can act on; a backup the disk
    // shows is never told as not saved.
    void exportTroubleIsTold()
    {
        QFETCH(QString, trouble);
        QFETCH(bool, saved);
        QFETCH(QString, message);
        Bench b;
        QVERIFY(b.made && b.stores->healthy());
        const QString folder = b.temp.filePath(QStringLiteral("disk"));
        // U+5907 takes three bytes in UTF-8, so 86 of them and the six bytes of b.json make 264,
        // beyond the usual 255-byte limit for a file name. In UTF-16 the name is only 92 units
        // long, so the limit at work counts bytes.
        const QString name = trouble == u"long"
            ? QString(86, QChar(0x5907)) + QStringLiteral("b.json") // 264 bytes
            : QStringLiteral("b.json");
        const TobrinTest::TroubledFolder disk(folder, trouble);
        // A row whose folder cannot be set up is skipped rather than failed, as the machine and
        // not the controller is the cause.
        if (!disk.ready())
            QSKIP("mounting a small tmpfs needs root");
        // The return value must match what is on the disk. In the unsynced row the file exists, so
        // the export returns true and the doubt is told in the message alone.
        QCOMPARE(b.controller.exportTo(folder + u'/' + name), saved);
        QCOMPARE(b.controller.message(), message);
        QCOMPARE(QFileInfo::exists(folder + u'/' + name), saved);
    }

    void exportThroughTheDialog()
    {
        Bench b;
        QVERIFY(b.ready());
        TobrinTest::FileDialogAnswer answer;
        const QString target = b.temp.filePath(QStringLiteral("picked.json"));
        // The answer is queued before chooseExport(), which does not return until its dialog is
        // finished. The lambda refers to target, so target must outlive that call.
        answer.next([&](QFileDialog *dialog) { TobrinTest::FileDialogAnswer::pick(dialog, target); });
        QVERIFY(b.controller.chooseExport());
        QCOMPARE(answer.title, QStringLiteral("保存豆团本地备份"));
        QCOMPARE(answer.filters, QStringList{QStringLiteral("豆团备份 (*.json)")});
        // Parsing the saved file shows that a whole backup was written, not just that a file of
        // that name appeared.
        QVERIFY(b.session.parseBackup(b.temp.read(QStringLiteral("picked.json")))
                    .contains(QLatin1String("modules")));
    }

    // A linked Documents folder, as on many desktops: export through the
    // real save dialog and preview back through the real open dialog.
    void linkedDocumentsThroughTheDialogs()
    {
        Bench b;
        QVERIFY(b.ready());
        QVERIFY(QDir().mkpath(b.temp.filePath(QStringLiteral("disk/Documents"))));
        QVERIFY(QFile::link(b.temp.filePath(QStringLiteral("disk/Documents")),
                            b.temp.filePath(QStringLiteral("Documents"))));
        const QString picked = b.temp.filePath(QStringLiteral("Documents/豆团本地备份.json"));
        TobrinTest::FileDialogAnswer answer;
        answer.next([&](QFileDialog *dialog) { TobrinTest::FileDialogAnswer::pick(dialog, picked); });
        QVERIFY2(b.controller.chooseExport(), qPrintable(b.controller.message()));
        // The file is read back through the real folder, which proves that the export followed the
        // link instead of replacing it.
        const QByteArray saved = b.temp.read(QStringLiteral("disk/Documents/豆团本地备份.json"));
        QVERIFY(b.session.parseBackup(saved).contains(QLatin1String("modules")));

        answer.next([&](QFileDialog *dialog) { TobrinTest::FileDialogAnswer::pick(dialog, picked); });
        QVERIFY2(b.controller.chooseRestore(QStringLiteral("restore")), qPrintable(b.controller.message()));
        // Only the file name is shown as the source, not the folder it was picked from.
        QCOMPARE(b.controller.preview().value(QStringLiteral("source")).toString(),
                 QStringLiteral("豆团本地备份.json"));
        QCOMPARE(b.controller.preview().value(QStringLiteral("sourceSHA256")).toString(),
                 TobrinCore::sha256Hex(saved));
        QVERIFY(b.controller.confirm(b.token()));
        QVERIFY(b.controller.restoreQueued());
    }

    // Only a picked file that is itself a link, or one that lies inside the
    // data folder once its folder is resolved, is refused; nothing is written
    // through it.
    void pickedFileRefusals_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addRow("the file is a link") << "Documents/link.json";
        QTest::addRow("a linked folder into the data folder") << "into/farm-v1.json";
    }

    void pickedFileRefusals()
    {
        QFETCH(QString, picked);
        Bench b;
        QVERIFY(b.ready());
        QVERIFY(QDir().mkpath(b.temp.filePath(QStringLiteral("Documents"))));
        // link.json leads to a backup that itself lies outside the profile, so being a link is its
        // only ground for refusal. The second link makes into/farm-v1.json a name for the live
        // farm file.
        QVERIFY(QFile::link(b.backupPath, b.temp.filePath(QStringLiteral("Documents/link.json"))));
        QVERIFY(QFile::link(b.root, b.temp.filePath(QStringLiteral("into"))));
        // The snapshots are taken after the links are made and before any attempt, so a write
        // through either link would show in the comparisons at the end.
        const auto before = Fixture::files(b.root);
        const QByteArray backup = b.temp.read(QStringLiteral("backup.json"));
        const QString path = b.temp.filePath(picked);
        // outsideFile() answers with an empty string for a path it does not accept; the export and
        // the restore below must both respect that.
        QCOMPARE(b.session.outsideFile(path), QString());

        QVERIFY(!b.controller.exportTo(path));
        QCOMPARE(b.controller.message(),
                 QStringLiteral("备份未保存：backup export cannot overwrite live profile files"));
        TobrinTest::FileDialogAnswer answer;
        answer.next([&](QFileDialog *dialog) { TobrinTest::FileDialogAnswer::pick(dialog, path); });
        QVERIFY(!b.controller.chooseRestore(QStringLiteral("copy")));
        QCOMPARE(b.controller.message(),
                 QStringLiteral("无法预览备份：backup file is a link or lies inside the live profile"));
        QVERIFY(b.controller.preview().isEmpty());
        QCOMPARE(Fixture::files(b.root), before);
        QCOMPARE(b.temp.read(QStringLiteral("backup.json")), backup);
    }

    void restartDespiteRefusingWindow()
    {
        Bench b;
        QVERIFY(b.ready());
        StubbornWindow window;
        window.show();
        TobrinApp::connectRestart(b.controller);
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        QVERIFY(b.preview());
        const QString token = b.token();
        // Confirmation waits for a zero timer so that the restart request arrives inside the
        // running event loop. A quit asked for before exec() would have no loop to end.
        QTimer::singleShot(0, &b.controller, [&] { QVERIFY(b.controller.confirm(token)); });
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(aboutToQuit.size(), 1);
        // The window is still visible, so the loop ended without the window having agreed to
        // close.
        QVERIFY(window.isVisible());
    }
};

// The dialogs and the window are widgets and need the QApplication that this macro creates. The
// moc file is included because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(BackupControllerTest)
#include "tst_controller.moc"
