/*
 * Tests SharedFrameStore, and decodeAtlasPage on its own, against a small clip pack built in
 * memory. A test acquires an instance id, since requests from unknown ids are ignored, then asks
 * for pages or sounds. One worker thread reads them through a MapResourceReader, which logs each
 * call and can fail, throw or hold a read. Results come back as signals through the event loop, so
 * tests wait with QTRY macros, then check signals, cells, counters and the read log. The reader
 * has to outlive the store, which is why fixtures are declared before it.
 */
#include "mapresourcereader.h"
#include "packbuilder.h"
#include "sharedframestore.h"
#include "wavdata.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace PetPlayback;
using TobrinTest::PackBuilder;
using TobrinTest::PackClip;

namespace {

constexpr int kCell = 8;
// 80 MiB, far more than the fixture's pages need, so tests using it never meet eviction or a
// budget refusal.
constexpr quint64 kBudget = 83'886'080;
constexpr quint64 kMiB32 = 33'554'432;

TobrinTest::BuiltPack makePack()
{
    // The shapes matter to the tests: "hop" splits its 10 frames into pages of 4, 4 and 2, "wave"
    // has one frame on each of 8 pages, and "idle" is a single atlas of 3 by 2 cells, 24 x 16
    // pixels.
    PackBuilder builder(4, kCell);
    builder.addClip(PackClip::whole("idle", 6, 3).looping())
        .addClip(PackClip::paged("hop", 10, 4, 3))
        .addClip(PackClip::paged("wave", 8, 1, 1))
        .addClip(PackClip::whole("sing", 2, 2).withAudio("sing.wav"));
    // Three one-frame atlases of equal size, so the eviction test can reason in whole pages.
    for (const QString id : {"still1", "still2", "still3"})
        builder.addClip(PackClip::whole(id, 1, 1));
    return builder.build();
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    // QBuffer writes straight into bytes, so the array is complete once save returns, without
    // closing the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QString sha256(const QByteArray &bytes)
{
    // Lower-case hex of 64 digits, the form in which a page descriptor carries its digest.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

double diag(const SharedFrameStore &store, const char *key)
{
    // Counters are JSON numbers, hence the double. A key that is absent reads as 0, so spell keys
    // exactly when expecting zero.
    return store.diagnostics().value(QLatin1String(key)).toDouble();
}

// A pack, its catalog and an in-memory reader over its files.
struct Fixture
{
    // The catalog and the reader are both initialised from pack, and members are initialised in
    // declaration order, so pack has to stay first.
    TobrinTest::BuiltPack pack = makePack();
    PackCatalog catalog = pack.catalog();
    TobrinTest::MapResourceReader files{pack.files};

    CatalogPage page(const QString &clip, int index = 0) const
    {
        // An unknown clip or index gives a default-constructed page instead of an error, so a
        // mistyped name only shows up later in the test.
        return catalog.clips.value(clip).pages.value(index);
    }
};

QStringList keysOf(const QSignalSpy &spy)
{
    // Works for ready and failed spies alike, because both signals carry the page key as their
    // first argument.
    QStringList keys;
    for (const QList<QVariant> &arguments : spy)
        keys.append(arguments.at(0).toString());
    return keys;
}

} // namespace

// Qt Test runs each private slot as a test of its own and feeds it the rows of the slot with the
// same name plus "_data", so the two names must stay in step.
class FrameStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rightCell();
    void cellsKeepTheirMargins_data();
    void cellsKeepTheirMargins();
    void pageFailures_data();
    void pageFailures();
    void descriptorLimits_data();
    void descriptorLimits();
    void audio_data();
    void audio();
    void audioQueue();
    void schedulingOrder();
    void staleResult();
    void revocation();
    void destructionWithJobInFlight();
    void evictionWithinBudget();
    void constructorLimits_data();
    void constructorLimits();
    void instanceLimits();
};

void FrameStoreTest::rightCell()
{
    Fixture f;
    QVERIFY(!f.catalog.clips.isEmpty());
    // Checks the normal path: each page is read once, off the GUI thread, and gives back exactly
    // its own frames. The null argument is the parent, so the store's lifetime is that of this
    // scope.
    SharedFrameStore store(f.files.reader(), "pack", nullptr, kBudget);
    QVERIFY(store.acquireInstance("pet"));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);

    // A page is usable from inside its own ready signal.
    QStringList usableInHandler;
    // The key is noted only if the page's first frame can be fetched while the signal is still
    // being delivered. Comparing this list with the spy at the end proves it for each announced
    // page, in the same order.
    connect(&store, &SharedFrameStore::resourceReady, this, [&](const QString &key) {
        for (const CatalogClip &clip : std::as_const(f.catalog.clips)) {
            for (const CatalogPage &page : clip.pages) {
                if (page.key() == key && !store.frameImage(page, page.startFrame, kCell).isNull())
                    usableInHandler.append(key);
            }
        }
    });

    const QList<CatalogPage> pages = f.catalog.clips.value("hop").pages + f.catalog.clips.value("idle").pages;
    QCOMPARE(pages.size(), 4);
    for (const CatalogPage &page : pages) {
        store.requestPages("pet", {page});
        QTRY_VERIFY(keysOf(ready).contains(page.key()));
        // Frame numbers count through the whole clip, not within the page. The third "hop" page
        // starts at 8 and holds 2 frames, so 8 and 9 give cells while 7 and 10 must give null. The
        // fixture draws each frame's number into its cell, which frameIndexOf reads back.
        for (int frame = page.startFrame; frame < page.startFrame + page.frameCount; ++frame) {
            const QImage cell = store.frameImage(page, frame, kCell);
            QCOMPARE(cell.size(), QSize(kCell, kCell));
            QCOMPARE(cell.format(), QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(PackBuilder::frameIndexOf(cell), frame);
        }
        QVERIFY(store.frameImage(page, page.startFrame + page.frameCount, kCell).isNull());
        QVERIFY(store.frameImage(page, page.startFrame - 1, kCell).isNull());
        QVERIFY(store.frameImage(page, page.startFrame, 0).isNull());
        QVERIFY(store.frameImage(page, page.startFrame, 513).isNull());
    }
    QCOMPARE(usableInHandler, keysOf(ready));
    QCOMPARE(failed.count(), 0);

    // A cell that the decoded page does not contain.
    const CatalogPage last = f.page("hop", 2);
    // The last page has a single row of 8 pixels, so a cell of 16 pixels cannot fit, although
    // frame 8 itself is on the page.
    QCOMPARE(last.height, kCell);
    QVERIFY(store.frameImage(last, 8, 2 * kCell).isNull());
    // A page that is not resident.
    QVERIFY(store.frameImage(f.page("wave"), 0, kCell).isNull());

    // Every read ran on the worker thread, under the file bound.
    const QList<TobrinTest::MapResourceReader::Call> calls = f.files.calls();
    // Four pages, four reads: the refused frameImage calls above, including the one for the "wave"
    // page that was never requested, did not start a read.
    QCOMPARE(calls.size(), 4);
    for (const auto &call : calls) {
        QVERIFY(!call.onGuiThread);
        QCOMPARE(call.maxBytes, qint64(kMiB32));
    }
}

// Pixels the fixture sets in a page of three 16-pixel cells: {cell, x, y, alpha}.
using Dots = QList<QList<int>>;

void FrameStoreTest::cellsKeepTheirMargins_data()
{
    QTest::addColumn<Dots>("dots");
    // The visible box is the union of the dots' places within their cells. Here x runs from 2 to
    // 12 and y from 0 to 14, so the box is 11 x 15 and the store should keep 3 * 11 * 15 * 4 =
    // 1980 bytes instead of the full 3 * 16 * 16 * 4 = 3072.
    QTest::addRow("one dot per cell, apart") << Dots{{0, 2, 3, 255}, {1, 12, 14, 200}, {2, 7, 0, 90}};
    // Together the dots touch opposite corners, so the box is the full 16 x 16 cell and nothing
    // may be cut off.
    QTest::addRow("the cell's far edges") << Dots{{0, 15, 15, 255}, {2, 0, 0, 255}, {1, 15, 0, 255}};
    QTest::addRow("faintest alpha counts") << Dots{{1, 0, 15, 1}, {2, 9, 9, 255}};
    QTest::addRow("a single pixel") << Dots{{1, 5, 6, 255}};
    // With no dots the box is a null rectangle of zero width and height: the page still becomes
    // ready, its cells are fully transparent and it counts as 0 resident bytes.
    QTest::addRow("nothing visible") << Dots{};
}

// Stored pages keep only what is visible; every cell handed out must still be
// the page's cell, transparent margins and all.
void FrameStoreTest::cellsKeepTheirMargins()
{
    QFETCH(Dots, dots);
    constexpr int cell = 16;
    QImage atlas(3 * cell, cell, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be cleared before the dots are set.
    atlas.fill(Qt::transparent);
    for (const QList<int> &dot : dots)
        atlas.setPixelColor(dot[0] * cell + dot[1], dot[2], QColor(40, 160, 220, dot[3]));
    const QByteArray bytes = png(atlas);
    TobrinTest::MapResourceReader files;
    files.setFile("dots.png", bytes);
    CatalogPage page;
    page.file = "dots.png";
    // The descriptor is written by hand, so its digest has to be taken from the very bytes the
    // reader will hand out.
    page.sha256 = sha256(bytes);
    page.columns = 3;
    page.frameCount = 3;
    page.width = 3 * cell;
    page.height = cell;
    page.paged = true;

    SharedFrameStore store(files.reader(), "pack", nullptr, kBudget);
    QVERIFY(store.acquireInstance("pet"));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    store.requestPages("pet", {page});
    QTRY_COMPARE(ready.count(), 1);
    // The store hands out premultiplied cells, so the reference is converted too; comparing with
    // the straight-alpha atlas would fail on the half-transparent dots.
    const QImage expected = atlas.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Every frame reports the page's visible part: all its dots.
    QRect dotsBox;
    // Uniting with a null rectangle returns the other one, so the first dot starts the box without
    // dragging in the origin.
    for (const QList<int> &dot : dots)
        dotsBox |= QRect(dot[1], dot[2], 1, 1);
    for (int frame = 0; frame < 3; ++frame) {
        // Starts as a rectangle no page can report, so the check below also proves that frameImage
        // writes the result, even for the page with nothing visible.
        QRect visible(-1, -1, 1, 1);
        QCOMPARE(store.frameImage(page, frame, cell, &visible), expected.copy(frame * cell, 0, cell, cell));
        QCOMPARE(visible, dotsBox);
    }
    // An 8-pixel cell does not match this page, whose three columns span 48 pixels.
    QVERIFY(store.frameImage(page, 0, cell / 2).isNull());
    // The budget counts what is kept: three frames of the visible box.
    QCOMPARE(diag(store, "residentBytes"), double(3 * dotsBox.width() * dotsBox.height() * 4));
}

void FrameStoreTest::pageFailures_data()
{
    QTest::addColumn<CatalogPage>("page");
    // "error:<text>", "throw:<text>", "throw:", "empty", "bytes", "digest:<checked digest>"
    QTest::addColumn<QString>("inject");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("budget");
    QTest::addColumn<QString>("error");

    const Fixture f;
    // Two kinds of page go through the rows: a paged one whose content is checked against a
    // digest, and a whole atlas. Some rows change the descriptor, others what the reader returns.
    const CatalogPage paged = f.page("wave", 0);
    const CatalogPage whole = f.page("idle");
    const qulonglong budget = kBudget;

    QTest::addRow("reader error passes through")
        << paged << "error:Snapshot revoked" << QByteArray() << budget << "Snapshot revoked";
    CatalogPage ghost = paged;
    ghost.file = "ghost.png";
    QTest::addRow("file not in module") << ghost << "" << QByteArray() << budget << "File not listed";
    QTest::addRow("reader throws") << paged << "throw:reader exploded" << QByteArray() << budget
                                   << "reader exploded";
    QTest::addRow("reader throws non-standard")
        << paged << "throw:" << QByteArray() << budget << "Resource reader failed";
    QTest::addRow("empty file") << paged << "empty" << QByteArray() << budget << "Atlas read size invalid";
    // The bytes are the next page of the same clip, a valid PNG of the same size, so only the
    // digest can tell them apart.
    QTest::addRow("digest mismatch") << paged << "bytes" << f.pack.files.value(f.page("wave", 1).file)
                                     << budget << "Page plaintext digest mismatch";
    // The reader's checked digest is taken instead of hashing the page again.
    QTest::addRow("reader checked another digest")
        << paged << QStringLiteral("digest:") + f.page("wave", 1).sha256 << QByteArray() << budget
        << "Page plaintext digest mismatch";

    // Copying past the image's edge adds transparent pixels, giving a valid PNG of 24 x 17 where
    // the descriptor declares 24 x 16. The descriptor is left as it was, yet the error is about
    // dimensions, not a digest.
    const QImage taller = PackBuilder::atlas(kCell, 0, 6, 3).copy(0, 0, whole.width, whole.height + 1);
    QTest::addRow("one pixel taller")
        << whole << "bytes" << png(taller) << budget << "PNG dimensions or image count invalid";
    CatalogPage tallerPaged = paged;
    const QByteArray tallerPng = png(PackBuilder::atlas(kCell, 0, 1, 1).copy(0, 0, kCell, kCell + 1));
    // The paged descriptor takes the digest of the taller file, so that its dimensions are the
    // only thing wrong.
    tallerPaged.sha256 = sha256(tallerPng);
    QTest::addRow("paged one pixel taller")
        << tallerPaged << "bytes" << tallerPng << budget << "PNG dimensions or image count invalid";
    QTest::addRow("not a png") << whole << "bytes" << QByteArray("GIF89a not a picture") << budget
                               << "PNG dimensions or image count invalid";
    const QByteArray good = f.pack.files.value(whole.file);
    // Cutting the tail leaves the header with the right dimensions in place, so the page passes
    // that check and fails only when its pixels are decoded.
    QTest::addRow("truncated png") << whole << "bytes" << good.left(good.size() - 30) << budget
                                   << "PNG decode failed";

    CatalogPage folder = whole;
    folder.file = "sub/idle.png";
    QTest::addRow("name with folder") << folder << "" << QByteArray() << budget << "Invalid atlas descriptor";
    CatalogPage wide = paged;
    // At 4104 x 8 pixels the page is only 131,328 bytes, so it is not its byte size that gets it
    // refused.
    wide.width = 4104;
    QTest::addRow("paged page too wide")
        << wide << "" << QByteArray() << budget << "Invalid atlas descriptor";
    CatalogPage empty = whole;
    empty.height = 0;
    QTest::addRow("no height") << empty << "" << QByteArray() << budget << "Invalid atlas descriptor";

    // The page decodes to just 8 * 8 * 4 = 256 bytes, but a paged page is refused on a budget one
    // byte short of 32 MiB.
    QTest::addRow("paged page over budget")
        << paged << "" << QByteArray() << qulonglong(kMiB32 - 1) << "Scene decode budget exceeded";
    // A whole atlas is held against its decoded size: 24 * 16 * 4 = 1536 bytes, one more than this
    // budget.
    QTest::addRow("whole atlas over budget")
        << whole << "" << QByteArray() << qulonglong(1535) << "Scene decode budget exceeded";
}

void FrameStoreTest::pageFailures()
{
    QFETCH(CatalogPage, page);
    QFETCH(QString, inject);
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, budget);
    QFETCH(QString, error);

    Fixture f;
    // An injection that is empty matches no branch and leaves the fixture's files as they are;
    // those rows rely on the descriptor or the budget alone.
    if (inject.startsWith("error:"))
        f.files.setError(page.file, inject.mid(6));
    else if (inject.startsWith("throw:"))
        f.files.setThrow(page.file, inject.mid(6));
    else if (inject == "empty")
        f.files.setFile(page.file, QByteArray());
    else if (inject == "bytes")
        f.files.setFile(page.file, bytes);
    else if (inject.startsWith("digest:"))
        f.files.setCheckedDigest(page.file, inject.mid(7));

    SharedFrameStore store(f.files.reader(), "pack", nullptr, budget);
    QVERIFY(store.acquireInstance("pet"));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    // The failure is recorded before it is announced.
    QString errorInHandler;
    // The spies and this handler have to be connected before the request, because a budget refusal
    // is announced from inside requestPages.
    connect(&store, &SharedFrameStore::resourceFailed, this, [&] { errorInHandler = store.pageError(page); });

    store.requestPages("pet", {page});
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), page.key());
    QCOMPARE(failed.at(0).at(1).toString(), error);
    QCOMPARE(errorInHandler, error);
    QCOMPARE(store.pageError(page), error);
    QCOMPARE(ready.count(), 0);
    QVERIFY(store.frameImage(page, page.startFrame, kCell).isNull());

    // A failed page stays failed: asking again reads nothing.
    const qsizetype reads = f.files.calls().size();
    // Budget and descriptor errors are found before the reader is called, so they cost no read.
    // The other errors cost exactly one, including a file the module does not list.
    QCOMPARE(reads, qsizetype(error.startsWith("Scene") || error == "Invalid atlas descriptor" ? 0 : 1));
    // Dropping the page first makes the next call a fresh request for it, not a repeat of a list
    // the store already has.
    store.requestPages("pet", {});
    store.requestPages("pet", {page});
    QCoreApplication::processEvents();
    QCOMPARE(f.files.calls().size(), reads);
    QCOMPARE(failed.count(), 1);

    // Revoking also forgets recorded errors; releasing an instance does not, as the eviction test
    // shows.
    store.revoke();
    QCOMPARE(store.pageError(page), QString());
}

void FrameStoreTest::descriptorLimits_data()
{
    QTest::addColumn<bool>("paged");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("usable");

    // The sizes sit on either side of the limit: 8000 * 4000 * 4 = 128,000,000 bytes passes, and
    // one more row, 128,032,000, does not. For paged pages 2048 * 2048 * 4 = 16,777,216 passes.
    QTest::addRow("whole atlas of 128,000,000 bytes") << false << 8000 << 4000 << true;
    QTest::addRow("whole atlas one row more") << false << 8000 << 4001 << false;
    // Guards the size arithmetic: in 32 bits this product wraps round to 1, and in signed 64 bits
    // it overflows once multiplied by 4 bytes per pixel. Either way a careless check would let the
    // page through.
    QTest::addRow("whole atlas of absurd size") << false << 2147483647 << 2147483647 << false;
    QTest::addRow("paged page of 16 MiB") << true << 2048 << 2048 << true;
    QTest::addRow("paged page one row more") << true << 2048 << 2049 << false;
    QTest::addRow("paged page of absurd size") << true << 2147483647 << 2147483647 << false;
}

void FrameStoreTest::descriptorLimits()
{
    QFETCH(bool, paged);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, usable);

    // The store's budget refuses such pages before they reach the decoder,
    // so the descriptor check is tried on its own: a usable descriptor goes
    // on to the (empty) module, an unusable one never reads.
    TobrinTest::MapResourceReader files;
    CatalogPage page;
    page.file = "atlas.png";
    page.sha256 = paged ? QString(64, '0') : QString();
    page.columns = 1;
    page.frameCount = 1;
    page.width = width;
    page.height = height;
    page.paged = paged;
    const DecodedAtlas result = decodeAtlasPage(page, files.reader());
    // The image is null in both cases because the module has no files; the error text and the read
    // count tell a refused descriptor from a missing file.
    QVERIFY(result.image.isNull());
    QCOMPARE(result.error == QLatin1String("Invalid atlas descriptor"), !usable);
    QCOMPARE(files.calls().size(), usable ? 1 : 0);
}

void FrameStoreTest::audio_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("inject"); // as in pageFailures
    QTest::addColumn<qulonglong>("budget");
    // Says whether the reader may be called at all: bad names and a short budget must be refused
    // before that.
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("error");

    const qulonglong budget = kBudget;
    QTest::addRow("read") << "sing.wav"
                          << "" << budget << true << "";
    QTest::addRow("upper-case extension") << "Hello.WAV"
                                          << "bytes" << budget << true << "";
    // A pattern ending in "$" also matches before a final line break, so this row fails if the
    // name check is anchored that way. The file exists under this exact name, so the refusal comes
    // from the name.
    QTest::addRow("trailing line break") << "sing.wav\n"
                                         << "" << budget << false << "Audio basename invalid";
    QTest::addRow("other extension") << "sing.ogg"
                                     << "" << budget << false << "Audio basename invalid";
    QTest::addRow("reader error passes through") << "sing.wav"
                                                 << "error:Sound gone" << budget << true << "Sound gone";
    QTest::addRow("empty file") << "sing.wav"
                                << "empty" << budget << true << "Audio read size invalid";
    // Unlike for pages, the exception's own text is not passed on; a fixed message takes its
    // place.
    QTest::addRow("reader throws") << "sing.wav"
                                   << "throw:oops" << budget << true << "Audio resource read failed";
    QTest::addRow("over budget") << "sing.wav"
                                 << "" << qulonglong(kMiB32 - 1) << false
                                 << "Scene audio input budget exceeded";
}

void FrameStoreTest::audio()
{
    QFETCH(QString, file);
    QFETCH(QString, inject);
    QFETCH(qulonglong, budget);
    QFETCH(bool, read);
    QFETCH(QString, error);

    Fixture f;
    // Replaces the pack's sound with known bytes in the rows without a failure, so the answer can
    // be compared byte for byte.
    const QByteArray wav = TobrinTest::wavBytes(8000, 1, 50);
    if (inject.startsWith("error:"))
        f.files.setError(file, inject.mid(6));
    else if (inject.startsWith("throw:"))
        f.files.setThrow(file, inject.mid(6));
    else if (inject == "empty")
        f.files.setFile(file, QByteArray());
    else
        f.files.setFile(file, wav);

    SharedFrameStore store(f.files.reader(), "pack", nullptr, budget);
    QVERIFY(store.acquireInstance("pet"));
    QSignalSpy answers(&store, &SharedFrameStore::audioReady);
    // The number is the caller's generation. It comes back unchanged in the answer, so a caller
    // can match answers to requests.
    store.requestAudio("pet", file, 42);
    QTRY_COMPARE(answers.count(), 1);
    const QList<QVariant> answer = answers.first();
    QCOMPARE(answer.at(0).toString(), QStringLiteral("pet"));
    QCOMPARE(answer.at(1).toULongLong(), 42ull);
    QCOMPARE(answer.at(2).toByteArray(), error.isEmpty() ? wav : QByteArray());
    QCOMPARE(answer.at(3).toString(), error);
    QCOMPARE(f.files.calledNames(), read ? QStringList{file} : QStringList());

    // Gives a second answer the chance to arrive before checking that there is still only one.
    QCoreApplication::processEvents();
    QCOMPARE(answers.count(), 1);
}

void FrameStoreTest::audioQueue()
{
    Fixture f;
    SharedFrameStore store(f.files.reader(), "pack", nullptr, kBudget);
    for (const QString id : {"a", "b", "c"})
        QVERIFY(store.acquireInstance(id));
    QSignalSpy answers(&store, &SharedFrameStore::audioReady);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);

    // While a page read is held, queue sounds: "a" replaces its request, "b" cancels its own.
    const CatalogPage blocker = f.page("wave");
    f.files.hold(blocker.file);
    store.requestPages("a", {blocker});
    // Waits until the worker is really inside the blocked read. With a single worker, the requests
    // that follow then stay queued, and the outcome does not depend on timing.
    QVERIFY(f.files.waitHeld(blocker.file));
    store.requestAudio("a", "sing.wav", 1);
    store.requestAudio("a", "sing.wav", 2);
    store.requestAudio("b", "sing.wav", 3);
    store.cancelAudio("b");
    f.files.setFile("chime.wav", TobrinTest::wavBytes());
    // The hold is set before the blocker is opened, otherwise the worker could finish this sound
    // before the test releases "c".
    f.files.hold("chime.wav");
    store.requestAudio("c", "chime.wav", 4);
    f.files.open(blocker.file);

    // "a" is answered once, with its last generation; then "c" starts and is held.
    QTRY_COMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("a"));
    QCOMPARE(answers.at(0).at(1).toULongLong(), 2ull);
    QVERIFY(f.files.waitHeld("chime.wav"));
    QCOMPARE(ready.count(), 1);

    // "c" goes away while its sound is read: the result is dropped.
    store.releaseInstance("c");
    f.files.open("chime.wav");
    // Only the read in flight counts as stale. The request replaced by "a" and the one cancelled
    // by "b" were dropped from the queue unread, which is why "sing.wav" appears once in the log.
    QTRY_COMPARE(diag(store, "staleResultsDiscarded"), 1.0);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(f.files.calledNames(), (QStringList{blocker.file, "sing.wav", "chime.wav"}));
}

void FrameStoreTest::schedulingOrder()
{
    Fixture f;
    SharedFrameStore store(f.files.reader(), "pack", nullptr, kBudget);
    QList<CatalogPage> wave = f.catalog.clips.value("wave").pages;
    QCOMPARE(wave.size(), 8);
    // Acquired in neither alphabetical nor request order, so the sorted order seen below can only
    // come from the store.
    for (const QString id : {"m", "z", "a"})
        QVERIFY(store.acquireInstance(id));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy answers(&store, &SharedFrameStore::audioReady);

    // A finished job is announced before the next one starts.
    QStringList lastReadAtSignal;
    connect(&store, &SharedFrameStore::resourceReady, this,
            [&] { lastReadAtSignal.append(f.files.calledNames().last()); });

    f.files.hold(wave[0].file);
    store.requestPages("m", {wave[0]});
    QVERIFY(f.files.waitHeld(wave[0].file));
    // The first page of a list is the current one and the second the following one. "z" asks
    // before "a", yet page 3 of "a" must be read before page 1 of "z".
    store.requestPages("z", {wave[1], wave[2]});
    store.requestPages("a", {wave[3], wave[4], wave[5]}); // the third is never read
    store.requestAudio("z", "sing.wav", 9);
    f.files.open();

    QTRY_COMPARE(ready.count(), 5);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(3).toString(), QString());
    // Current pages by instance id, then the sound, then the following pages.
    const QStringList expected{wave[0].file, wave[3].file, wave[1].file,
                               "sing.wav",   wave[4].file, wave[2].file};
    QCOMPARE(f.files.calledNames(), expected);
    QCOMPARE(lastReadAtSignal,
             (QStringList{wave[0].file, wave[3].file, wave[1].file, wave[4].file, wave[2].file}));
    // Five pages were decoded from six reads; the sound is read but not decoded.
    QCOMPARE(diag(store, "decodes"), 5.0);
    // Lets further jobs start if there were any: page 5, third in its list, must still be unread.
    QCoreApplication::processEvents();
    QCOMPARE(f.files.calls().size(), expected.size());
}

void FrameStoreTest::staleResult()
{
    Fixture f;
    SharedFrameStore store(f.files.reader(), "pack", nullptr, kBudget);
    QVERIFY(store.acquireInstance("pet"));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    const CatalogPage first = f.page("wave", 0);
    const CatalogPage second = f.page("wave", 1);

    f.files.hold(first.file);
    store.requestPages("pet", {first});
    QVERIFY(f.files.waitHeld(first.file));
    // The running read cannot be taken back, so the first page's result still arrives. It must
    // then be thrown away without a signal, an entry or an error.
    store.requestPages("pet", {second}); // nobody wants the first page any more
    f.files.open();

    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toString(), second.key());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(diag(store, "staleResultsDiscarded"), 1.0);
    QCOMPARE(diag(store, "entries"), 1.0);
    QVERIFY(store.frameImage(first, 0, kCell).isNull());
    QCOMPARE(store.pageError(first), QString());
}

void FrameStoreTest::revocation()
{
    Fixture f;
    SharedFrameStore store(f.files.reader(), "pack", nullptr, kBudget);
    QVERIFY(store.acquireInstance("pet"));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy answers(&store, &SharedFrameStore::audioReady);
    QSignalSpy revoked(&store, &SharedFrameStore::revoked);
    const CatalogPage resident = f.page("wave", 0);
    const CatalogPage held = f.page("wave", 1);

    store.requestPages("pet", {resident});
    QTRY_COMPARE(ready.count(), 1);
    f.files.hold(held.file);
    // Keeping the resident page in the list means that revoke faces both a wanted page in memory
    // and a read in progress.
    store.requestPages("pet", {resident, held});
    QVERIFY(f.files.waitHeld(held.file));

    store.revoke();
    QCOMPARE(revoked.count(), 1);
    QVERIFY(store.isRevoked());
    // A second revoke must have no effect, so the signal is not repeated.
    store.revoke();
    QCOMPARE(revoked.count(), 1);
    QVERIFY(store.frameImage(resident, 0, kCell).isNull());
    QVERIFY(!store.acquireInstance("other"));
    store.requestPages("pet", {f.page("wave", 2)});
    // This name would normally be answered with an error. After a revoke there must be no answer
    // at all, not even a refusal.
    store.requestAudio("pet", "bad name", 1);
    QCOMPARE(answers.count(), 0);

    f.files.open();
    QTRY_COMPARE(diag(store, "staleResultsDiscarded"), 1.0);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(f.files.calledNames(), (QStringList{resident.file, held.file}));
    const QJsonObject diagnostics = store.diagnostics();
    QCOMPARE(diagnostics.value("revoked").toBool(), true);
    QCOMPARE(diagnostics.value("instances").toDouble(), 0.0);
    QCOMPARE(diagnostics.value("entries").toDouble(), 0.0);
    QCOMPARE(diagnostics.value("residentBytes").toDouble(), 0.0);
    // The memory reserved for the interrupted job is given back when its result arrives, even
    // though that result is discarded.
    QCOMPARE(diagnostics.value("activeReservationBytes").toDouble(), 0.0);
}

void FrameStoreTest::destructionWithJobInFlight()
{
    Fixture f;
    auto store = std::make_unique<SharedFrameStore>(f.files.reader(), "pack", nullptr, kBudget);
    QVERIFY(store->acquireInstance("pet"));
    QSignalSpy ready(store.get(), &SharedFrameStore::resourceReady);
    QSignalSpy revoked(store.get(), &SharedFrameStore::revoked);
    const CatalogPage page = f.page("wave");
    f.files.hold(page.file);
    store->requestPages("pet", {page});
    QVERIFY(f.files.waitHeld(page.file));
    // The read has to be opened before the reset: the destructor waits for the job, and a held
    // read would block it for good.
    f.files.open();
    store.reset(); // waits for the running job, delivers nothing
    // Destroying the store counts as a revoke for its listeners. The spy keeps its record after
    // the store is gone.
    QCOMPARE(revoked.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(ready.count(), 0);
}

void FrameStoreTest::evictionWithinBudget()
{
    Fixture f;
    const CatalogPage a = f.page("still1");
    const CatalogPage b = f.page("still2");
    const CatalogPage c = f.page("still3");
    const qint64 pageBytes = qint64(kCell) * kCell * 4;
    // Each page keeps its frame cut to the visible box: the marker at the
    // top-left corner and the body, three quarters of the cell's width.
    const qint64 keptBytes = qint64(kCell) * kCell * 3;
    // Two kept pages and the decode of a third, not three.
    const quint64 budget = 600;
    SharedFrameStore store(f.files.reader(), "pack", nullptr, budget);
    QVERIFY(store.acquireInstance("pet"));
    QVERIFY(store.acquireInstance("other"));
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);

    store.requestPages("pet", {a});
    QTRY_COMPARE(ready.count(), 1);
    store.requestPages("pet", {b});
    QTRY_COMPARE(ready.count(), 2);
    // The first page is no longer wanted by anyone, yet it stays resident until its room is
    // needed.
    QCOMPARE(diag(store, "entries"), 2.0);

    // Using a frame makes its page the most recent; refused calls do not.
    QVERIFY(!store.frameImage(a, 0, kCell).isNull());
    QVERIFY(store.frameImage(b, 0, 0).isNull());
    QVERIFY(store.frameImage(b, 0, 513).isNull());
    QVERIFY(store.frameImage(b, 1, kCell).isNull());

    store.requestPages("pet", {c});
    QTRY_COMPARE(ready.count(), 3);
    QVERIFY(store.frameImage(b, 0, kCell).isNull());
    QVERIFY(!store.frameImage(a, 0, kCell).isNull());
    QVERIFY(!store.frameImage(c, 0, kCell).isNull());
    QCOMPARE(diag(store, "residentBytes"), double(2 * keptBytes));
    QCOMPARE(diag(store, "peakResidentBytes"), double(2 * keptBytes));
    // A whole atlas reserves two decoded copies and a read buffer, but is
    // budgeted by its decoded size only.
    const double reservation = double(2 * pageBytes + qint64(kMiB32));
    QCOMPARE(diag(store, "peakStoreReservationBytes"), double(keptBytes) + reservation);
    QCOMPARE(diag(store, "peakLegacyTransientAllowanceBytes"), reservation - double(pageBytes));

    // Wanted pages are never evicted, even when that leaves no room.
    store.requestPages("pet", {a, c});
    store.requestPages("other", {b});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Scene decode budget exceeded"));
    QVERIFY(!store.frameImage(a, 0, kCell).isNull());
    QVERIFY(!store.frameImage(c, 0, kCell).isNull());

    // The last instance takes the resident pages with it; the peak stays.
    store.releaseInstance("other");
    QCOMPARE(diag(store, "entries"), 2.0);
    store.releaseInstance("pet");
    QCOMPARE(diag(store, "entries"), 0.0);
    QCOMPARE(diag(store, "residentBytes"), 0.0);
    QCOMPARE(diag(store, "peakResidentBytes"), double(2 * keptBytes));
    // The recorded failure outlives the instances; only a revoke was seen to clear it.
    QCOMPARE(store.pageError(b), QStringLiteral("Scene decode budget exceeded"));
}

void FrameStoreTest::constructorLimits_data()
{
    QTest::addColumn<bool>("withReader");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<qulonglong>("budget");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("budget 0") << true << "pack" << 0ull << false;
    // A budget too small for any page is still valid; the constructor checks only that it lies
    // between 1 byte and 512 MiB.
    QTest::addRow("budget 1") << true << "pack" << 1ull << true;
    QTest::addRow("budget 512 MiB") << true << "pack" << 536'870'912ull << true;
    QTest::addRow("budget 512 MiB + 1") << true << "pack" << 536'870'913ull << false;
    QTest::addRow("identity 256") << true << QString(256, 'k') << 1ull << true;
    QTest::addRow("identity 257") << true << QString(257, 'k') << 1ull << false;
    QTest::addRow("identity empty") << true << "" << 1ull << false;
    QTest::addRow("no reader") << false << "pack" << 1ull << false;
}

void FrameStoreTest::constructorLimits()
{
    QFETCH(bool, withReader);
    QFETCH(QString, identity);
    QFETCH(qulonglong, budget);
    QFETCH(bool, accepted);

    TobrinTest::MapResourceReader files;
    // A default-constructed ResourceReader stands for having no reader.
    const ResourceReader reader = withReader ? files.reader() : ResourceReader();
    QString error;
    try {
        // An accepted row must leave error empty, and a refused one must throw. The one message
        // covers all reasons, so each row breaks a single rule to show which check is at work.
        SharedFrameStore store(reader, identity, nullptr, budget);
        QCOMPARE(store.diagnostics().value("residentBudgetBytes").toDouble(), double(budget));
        QCOMPARE(store.diagnostics().value("contentIdentity").toString(), identity);
    } catch (const std::invalid_argument &failure) {
        error = QString::fromUtf8(failure.what());
    }
    QCOMPARE(error,
             accepted ? QString()
                      : QStringLiteral("Verified reader, content identity and finite budget required"));
}

void FrameStoreTest::instanceLimits()
{
    Fixture f;
    SharedFrameStore store(f.files.reader(), "pack", nullptr, kBudget);
    // Blank ids, ids over 256 characters and ids already in use are refused, and a refusal must
    // not take up a place.
    QVERIFY(!store.acquireInstance("   "));
    QVERIFY(!store.acquireInstance(QString(257, 'i')));
    QVERIFY(store.acquireInstance(QString(256, 'i')));
    QVERIFY(!store.acquireInstance(QString(256, 'i')));
    // Seven more ids join the 256-character one, which fills the limit of eight; the ninth is
    // refused until "pet1" is released below.
    for (int i = 1; i < 8; ++i)
        QVERIFY(store.acquireInstance(QStringLiteral("pet%1").arg(i)));
    QVERIFY(!store.acquireInstance("pet9"));
    QCOMPARE(diag(store, "instances"), 8.0);

    // Requests of unknown instances are ignored.
    QSignalSpy answers(&store, &SharedFrameStore::audioReady);
    store.requestPages("stranger", {f.page("wave")});
    // As with a revoked store, a bad name from an unknown instance gets no error answer.
    store.requestAudio("stranger", "bad name", 1);
    store.releaseInstance("stranger");
    QCoreApplication::processEvents();
    QCOMPARE(f.files.calls().size(), 0);
    QCOMPARE(answers.count(), 0);

    store.releaseInstance("pet1");
    QVERIFY(store.acquireInstance("pet9"));

    const QJsonObject diagnostics = store.diagnostics();
    QCOMPARE(diagnostics.value("schema").toString(), QStringLiteral("pet-frame-store/v1"));
    // The tests that hold a read depend on this: with more than one worker, the requests behind
    // the held one would no longer wait.
    QCOMPARE(diagnostics.value("decodeWorkers").toDouble(), 1.0);
    QCOMPARE(diagnostics.value("revoked").toBool(), false);
    // Fixes the set of diagnostics fields; adding or removing one means changing this count.
    QCOMPARE(diagnostics.keys().size(), 15);
}

// Runs with a QCoreApplication, which supplies the event loop without needing a display. The moc
// include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(FrameStoreTest)
#include "tst_framestore.moc"
