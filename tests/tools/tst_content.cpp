// Checks the bundle the content tool wrote into the build: the index lists
// exactly the files on disk with their sizes and digests, the compiled digest
// is the index's, and every pack page and room picture has the geometry and
// transparency the pet and the farm rely on.

#include <builtin/bundledigest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

class TestContent : public QObject
{
    Q_OBJECT

private:
    // An unreadable file gives empty bytes, which the callers then catch as a wrong size, digest
    // or emptiness.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    static QString root() { return QStringLiteral(TOBRIN_BUNDLE_DIR); }
    // A missing or malformed file gives an empty object, so the first comparison of a value fails
    // instead of the parse.
    static QJsonObject json(const QString &relative)
    {
        return QJsonDocument::fromJson(readAll(root() + u'/' + relative)).object();
    }

private slots:
    void indexListsEveryFileAndMatchesTheCompiledDigest()
    {
        // The digest is taken over the raw bytes, not over a document written out again, so even a
        // change of white space in the index counts as a mismatch.
        const QByteArray indexBytes = readAll(root() + QStringLiteral("/protected-index.json"));
        QVERIFY(!indexBytes.isEmpty());
        QCOMPARE(QCryptographicHash::hash(indexBytes, QCryptographicHash::Sha256).toHex(),
                 QByteArray(TobrinResources::kBundleIndexDigest));

        const QJsonObject index = QJsonDocument::fromJson(indexBytes).object();
        // QJsonObject::keys() is sorted, so the expected names must stay in alphabetical order.
        // Comparing the whole list also fails on an additional key.
        QCOMPARE(index.keys(),
                 (QStringList{QStringLiteral("contentRevision"), QStringLiteral("files"),
                              QStringLiteral("format"), QStringLiteral("modules"), QStringLiteral("product"),
                              QStringLiteral("schemaVersion")}));
        QCOMPARE(index.value(QStringLiteral("format")).toString(),
                 QStringLiteral("pet-tobrin.qt-protected-bundle"));
        QCOMPARE(index.value(QStringLiteral("schemaVersion")).toDouble(), 1.0);
        QCOMPARE(index.value(QStringLiteral("product")).toString(), QStringLiteral("pet-tobrin"));
        // Checks the length of a SHA-256 in hex, not which revision it is.
        QCOMPARE(index.value(QStringLiteral("contentRevision")).toString().size(), 64);
        // Arrays compare in order, so the same modules listed in another order fail.
        QCOMPARE(
            index.value(QStringLiteral("modules")).toArray(),
            (QJsonArray{QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}));

        const QJsonObject files = index.value(QStringLiteral("files")).toObject();
        QVERIFY(files.size() >= 10 && files.size() <= 1024);
        QSet<QString> onDisk;
        // Hidden and system entries are included, so a stray dot file in the bundle is noticed.
        // Folders are not, so an empty one passes.
        QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            onDisk.insert(QDir(root()).relativeFilePath(it.next()));
        // The index does not list itself. remove() answers false when the name was absent, so this
        // also proves that the walk found it.
        QVERIFY(onDisk.remove(QStringLiteral("protected-index.json")));
        const QStringList listed = files.keys();
        // Equality of the sets works both ways: a file that is not listed fails, and so does a
        // listed file that is not there.
        QCOMPARE(onDisk, QSet<QString>(listed.cbegin(), listed.cend()));

        for (auto entry = files.begin(); entry != files.end(); ++entry) {
            const QJsonObject e = entry.value().toObject();
            QCOMPARE(e.keys(),
                     (QStringList{QStringLiteral("bytes"), QStringLiteral("encoding"),
                                  QStringLiteral("plainBytes"), QStringLiteral("plainSHA256"),
                                  QStringLiteral("sha256")}));
            const QByteArray bytes = readAll(root() + u'/' + entry.key());
            QCOMPARE(e.value(QStringLiteral("encoding")).toString(), QStringLiteral("plain-metadata"));
            // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above
            // these sizes.
            QCOMPARE(qint64(e.value(QStringLiteral("bytes")).toDouble()), qint64(bytes.size()));
            // With the "plain-metadata" encoding the stored bytes are the plain bytes, so both
            // sizes agree, and below both digests.
            QCOMPARE(e.value(QStringLiteral("plainBytes")), e.value(QStringLiteral("bytes")));
            QCOMPARE(e.value(QStringLiteral("sha256")).toString().toLatin1(),
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            QCOMPARE(e.value(QStringLiteral("plainSHA256")), e.value(QStringLiteral("sha256")));
        }
    }

    // Each row is one pack. "actions" and "frames" run in parallel, and "actions" must be sorted
    // because it is compared with the manifest's keys. The total is the sum of the frames, so a
    // changed clip means changing both: for OriginalVideo 52 + 72 + 48 + 1 + 48 + 48 + 28 + 48 =
    // 345.
    void packPagesHaveTheirGeometry_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("packId");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<int>("total");
        QTest::addRow("H3") << QStringLiteral("H3") << QStringLiteral("tobrin-2d-h3-v1")
                            << QStringList{"dance_tobrin", "dance_vesko", "drink",   "idle",
                                           "loosen_soil",  "sow",         "stretch", "water"}
                            << QList<int>{72, 297, 48, 107, 48, 48, 99, 48} << 767;
        QTest::addRow("OriginalVideo")
            << QStringLiteral("OriginalVideo") << QStringLiteral("tobrin-2d-originalvideo-v1")
            << QStringList{"dance", "dance_tobrin", "drink", "idle", "loosen_soil", "sow", "stretch", "water"}
            << QList<int>{52, 72, 48, 1, 48, 48, 28, 48} << 345;
    }

    void packPagesHaveTheirGeometry()
    {
        QFETCH(QString, module);
        QFETCH(QString, packId);
        QFETCH(QStringList, actions);
        QFETCH(QList<int>, frames);
        QFETCH(int, total);
        const QJsonObject manifest = json(module + QStringLiteral("/manifest.json"));
        QCOMPARE(manifest.value(QStringLiteral("runtimeSchema")).toInt(), 4);
        QCOMPARE(manifest.value(QStringLiteral("frameWidth")).toInt(), 320);
        QCOMPARE(manifest.value(QStringLiteral("frameHeight")).toInt(), 320);
        QCOMPARE(manifest.value(QStringLiteral("pack_id")).toString(), packId);
        const QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
        // Besides pinning the set of clips, this makes the index a below pick the frame count that
        // belongs to the action.
        QCOMPARE(clips.keys(), actions);

        int sum = 0;
        for (int a = 0; a < actions.size(); ++a) {
            const QJsonObject clip = clips.value(actions.at(a)).toObject();
            const int count = clip.value(QStringLiteral("frameCount")).toInt();
            QCOMPARE(count, frames.at(a));
            sum += count;
            const bool dancesWithSound = actions.at(a) == QLatin1String("dance_tobrin")
                || actions.at(a) == QLatin1String("dance_vesko");
            // The two dances name a sound file after themselves, as in "dance_vesko.m4a". For the
            // others a missing key and an empty text both pass, since a null QString equals an
            // empty one.
            QCOMPARE(clip.value(QStringLiteral("audio")).toString(),
                     dancesWithSound ? actions.at(a) + QStringLiteral(".m4a") : QString());
            if (actions.at(a) == QLatin1String("idle")) {
                QVERIFY(clip.value(QStringLiteral("loop")).toBool());
                QVERIFY(clip.contains(QStringLiteral("breathRestFrame")));
                QVERIFY(clip.contains(QStringLiteral("breathPeakFrame")));
            }
            // Counts the frames of the pages so far. Each page must start exactly there, so pages
            // cannot overlap, leave a gap or come out of order: after a first page of 2 frames the
            // next one starts at 2.
            int start = 0;
            for (const QJsonValue &v : clip.value(QStringLiteral("pages")).toArray()) {
                const QJsonObject page = v.toObject();
                QCOMPARE(page.value(QStringLiteral("startFrame")).toInt(), start);
                const int n = page.value(QStringLiteral("frameCount")).toInt();
                const int columns = page.value(QStringLiteral("columns")).toInt();
                QVERIFY(n >= 1 && n <= 32);
                // An action's first frame waits for its first page only: a small one.
                if (start == 0)
                    QVERIFY(n <= 2);
                const QByteArray bytes = readAll(root() + u'/' + module + u'/'
                                                 + page.value(QStringLiteral("file")).toString());
                QCOMPARE(page.value(QStringLiteral("sha256")).toString().toLatin1(),
                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
                // Brings the pages to one format, whatever the PNG stored. A picture without alpha
                // becomes opaque and fails at the borders, and one that cannot be decoded is null
                // and fails the size check.
                const QImage image = QImage::fromData(bytes, "png").convertToFormat(QImage::Format_ARGB32);
                // Rounds up, so a partly filled last row counts: 10 frames in 4 columns give 13 /
                // 4 = 3 rows, with cells 10 and 11 unused.
                const int rows = (n + columns - 1) / columns;
                QCOMPARE(image.size(), QSize(columns * 320, rows * 320));
                // The hit test counts any alpha: unused cells stay fully clear.
                for (int cell = 0; cell < columns * rows; ++cell) {
                    // Cells are numbered row by row: with 4 columns, cell 5 is column 1 of row 1
                    // and starts at (320, 320).
                    const QRect r((cell % columns) * 320, (cell / columns) * 320, 320, 320);
                    if (cell >= n) {
                        // QRect's bottom() and right() are the last pixels inside, 319 for the
                        // first cell, so the loops include them.
                        for (int y = r.top(); y <= r.bottom(); ++y)
                            for (int x = r.left(); x <= r.right(); ++x)
                                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
                    } else {
                        // Nothing is cut off at the cell's border, and the pet's body fills the middle.
                        for (int k = 0; k < 320; ++k) {
                            // One step of k tests a pixel on each of the four edges, which
                            // together make a closed ring one pixel wide.
                            QCOMPARE(qAlpha(image.pixel(r.left() + k, r.top())), 0);
                            QCOMPARE(qAlpha(image.pixel(r.left() + k, r.bottom())), 0);
                            QCOMPARE(qAlpha(image.pixel(r.left(), r.top() + k)), 0);
                            QCOMPARE(qAlpha(image.pixel(r.right(), r.top() + k)), 0);
                        }
                        QCOMPARE(qAlpha(image.pixel(r.center())), 255);
                    }
                }
                start += n;
            }
            // The pages together hold exactly the clip's frames, so none is missing at the end.
            QCOMPARE(start, count);
        }
        QCOMPARE(sum, total);
    }

    void roomsHaveSixPicturesOfTheRoomSize()
    {
        const QJsonObject scene = json(QStringLiteral("Rooms/scene.json"));
        QCOMPARE(scene.size(), 15);
        // The base is the cloudy picture again, so the scene needs six files and not seven.
        QCOMPARE(scene.value(QStringLiteral("base")).toString(), QStringLiteral("farm-cloudy.png"));
        for (const char *w : {"sunny", "night", "cloudy", "rain", "storm", "snow"}) {
            const QString name = QStringLiteral("farm-%1.png").arg(QLatin1String(w));
            // The file name follows from the weather's key, so a scene that swaps two pictures
            // fails here.
            QCOMPARE(scene.value(QLatin1String(w)).toString(), name);
            const QImage image = QImage::fromData(readAll(root() + QStringLiteral("/Rooms/") + name), "png");
            QCOMPARE(image.size(), QSize(1086, 1448));
        }
    }
};

// QImage decodes without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestContent)
#include "tst_content.moc"
