// The farm backdrop offscreen over the built-in room pictures: the particles
// it draws for each weather and motion, that they show on top of the
// pictures, the pictures decoded at their shown size, and one screenshot per
// weather by day and by night.

#include "bundlefixture.h"
#include "drawnwindow.h"
#include "quickdriver.h"
#include "tobrin/farm/farmimages.h"
#include "tobrin/farm/weatherparticles.h"
#include "resources/protectedsnapshot.h"

#include <QDir>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

// Stands for the pet's player: a frame signal, whether it plays, and the time
// the clock reads.
class FrameSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool playing MEMBER playing NOTIFY playingChanged)

public:
    qint64 now = 0;
    bool playing = true;

    void setPlaying(bool on)
    {
        playing = on;
        emit playingChanged();
    }

signals:
    void frameChanged();
    void playingChanged();
};

class TestFarmBackdrop : public QObject
{
    Q_OBJECT

public slots:
    void noteAsked()
    {
        if (m_asked)
            m_asked->append(item(QStringLiteral("farmWeatherImage"))->property("sourceSize").toSize());
    }

private:
    std::shared_ptr<TobrinResources::FarmResourceSlot> m_slot;
    std::unique_ptr<QQuickView> m_view;

    QQuickItem *backdrop() const { return m_view->rootObject(); }
    QQuickItem *item(const QString &name) const { return TobrinTest::findItem(backdrop(), name); }
    TobrinFarm::WeatherParticles *particles() const
    {
        return qobject_cast<TobrinFarm::WeatherParticles *>(item(QStringLiteral("farmMotionCanvas")));
    }

    void show(const QString &weather, const QString &phase, const QString &motion)
    {
        const double daylight = phase == QLatin1String("night") ? 0
            : phase == QLatin1String("dusk")                    ? 0.4
                                                                : 1;
        backdrop()->setProperty("atmosphere",
                                QVariantMap{{QStringLiteral("weather"), weather},
                                            {QStringLiteral("phase"), phase},
                                            {QStringLiteral("daylight"), daylight},
                                            {QStringLiteral("motion"), motion}});
    }

    // The largest difference of one colour channel between two pictures of
    // the same size.
    static int largestDifference(const QImage &a, const QImage &b)
    {
        if (a.size() != b.size())
            return 256;
        int largest = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            }
        }
        return largest;
    }

    // Sizes the weather picture was asked for while a test watches.
    QList<QSize> *m_asked = nullptr;

    // Starts the particles at the given size with a clock that stands
    // still, so they keep their places between grabs.
    [[nodiscard]] bool startMotion(QSize window)
    {
        m_view->resize(window);
        if (!particles() || !QTest::qWaitFor([&] { return backdrop()->size() == QSizeF(window); }))
            return false;
        particles()->setClock(TobrinFarm::WeatherParticles::Clock([] { return qint64(1'765'000'000'000); }));
        backdrop()->setProperty("active", true);
        particles()->tick();
        return true;
    }

    void stopMotion()
    {
        backdrop()->setProperty("active", false);
        particles()->setClock({});
        m_view->resize(900, 640);
    }

    // Starts rain drawn with the frames of `source`, on the clock it holds.
    [[nodiscard]] bool startWithFrames(FrameSource &source, const QString &motion)
    {
        if (!particles())
            return false;
        particles()->setClock(TobrinFarm::WeatherParticles::Clock([&source] { return source.now; }));
        backdrop()->setProperty("frameSource", QVariant::fromValue<QObject *>(&source));
        backdrop()->setProperty("active", true);
        show(QStringLiteral("rain"), QStringLiteral("day"), motion);
        return true;
    }

    void stopWithFrames()
    {
        backdrop()->setProperty("active", false);
        backdrop()->setProperty("frameSource", QVariant::fromValue<QObject *>(nullptr));
        particles()->setClock({});
    }

    QImage snapshot() const { return particles()->scenery(); }

    QImage grab() { return TobrinTest::grabDrawn(m_view.get()); }

private slots:
    void initTestCase()
    {
        QVERIFY(TobrinTest::generatedBundleBuilt());
        m_slot = std::make_shared<TobrinResources::FarmResourceSlot>();
        m_slot->setSnapshot(TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath()));
        QVERIFY(!m_slot->imagePrefix().isEmpty());

        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->engine()->addImageProvider(QStringLiteral("farm"), new TobrinResources::FarmImages(m_slot));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->setColor(Qt::black);
        m_view->setSource(QUrl(QStringLiteral("qrc:/tobrin/farm/FarmBackdrop.qml")));
        QCOMPARE(m_view->status(), QQuickView::Ready);
        QVERIFY(m_view->errors().isEmpty());
        backdrop()->setProperty("resourcePrefix", m_slot->imagePrefix());
        m_view->resize(900, 640);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void particleCounts_data()
    {
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<int>("drops");
        QTest::addColumn<int>("stars");

        for (const char *phase : {"day", "night"}) {
            const bool night = QByteArrayView(phase) == "night";
            QTest::addRow("rain, %s", phase) << "rain" << phase << "standard" << 85 << (night ? 15 : 0);
            QTest::addRow("storm, %s", phase) << "storm" << phase << "standard" << 125 << (night ? 15 : 0);
            QTest::addRow("snow, %s", phase) << "snow" << phase << "standard" << 85 << (night ? 15 : 0);
            QTest::addRow("storm, %s, light", phase) << "storm" << phase << "light" << 35 << (night ? 8 : 0);
            QTest::addRow("snow, %s, still", phase) << "snow" << phase << "off" << 35 << (night ? 8 : 0);
            QTest::addRow("sunny, %s", phase) << "sunny" << phase << "standard" << 0 << (night ? 15 : 0);
            QTest::addRow("cloudy, %s, light", phase) << "cloudy" << phase << "light" << 0 << (night ? 8 : 0);
        }
        QTest::addRow("rain at dusk") << "rain"
                                      << "dusk"
                                      << "standard" << 85 << 0;
    }

    // Drawn particles show over the pictures; with nothing to draw the layer
    // leaves the picture as it is.
    void particleCounts()
    {
        QFETCH(QString, weather);
        QFETCH(QString, phase);
        QFETCH(QString, motion);
        QFETCH(int, drops);
        QFETCH(int, stars);

        show(weather, phase, motion);
        TobrinFarm::WeatherParticles *particles = this->particles();
        QVERIFY(particles);
        QTRY_COMPARE(particles->property("drops").toInt(), drops);
        QTRY_COMPARE(particles->property("stars").toInt(), stars);

        const QImage with = grab();
        particles->setVisible(false);
        const QImage without = grab();
        particles->setVisible(true);
        QCOMPARE(with != without, drops + stars > 0);
    }

    void particlesFollowTheirTime_data()
    {
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("phase");
        QTest::addRow("rain") << "rain"
                              << "day";
        QTest::addRow("snow") << "snow"
                              << "day";
        QTest::addRow("clear night") << "sunny"
                                     << "night";
    }

    // Every new time repaints the particles; going back to a time shows the
    // same picture again.
    void particlesFollowTheirTime()
    {
        QFETCH(QString, weather);
        QFETCH(QString, phase);
        show(weather, phase, QStringLiteral("standard"));
        TobrinFarm::WeatherParticles *particles = this->particles();
        QVERIFY(particles);
        const qreal still = particles->property("time").toReal();
        const QImage before = grab();
        particles->setProperty("time", still + 0.5);
        const QImage moved = grab();
        particles->setProperty("time", still);
        QVERIFY(moved != before);
        QCOMPARE(grab(), before);
    }

    void ticksJoinOtherFrames_data()
    {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<int>("sinceTick");
        QTest::addColumn<bool>("ticks");
        QTest::addRow("due in 5 ms") << "standard" << 37 << true;
        QTest::addRow("due in 6 ms") << "standard" << 36 << false;
        QTest::addRow("overdue") << "standard" << 90 << true;
        QTest::addRow("light, due in 26 ms") << "light" << 41 << false;
        QTest::addRow("light, due in 5 ms") << "light" << 62 << true;
        QTest::addRow("still") << "off" << 90 << false;
    }

    // A particle tick that is nearly due is drawn with a frame the window
    // draws anyway, at that frame's time.
    void ticksJoinOtherFrames()
    {
        QFETCH(QString, motion);
        QFETCH(int, sinceTick);
        QFETCH(bool, ticks);
        FrameSource source;
        QVERIFY(startWithFrames(source, motion));
        TobrinFarm::WeatherParticles *particles = this->particles();

        const qint64 start = 1'765'000'000'000;
        source.now = start;
        particles->tick();
        const qreal before = particles->time();
        source.now = start + sinceTick;
        emit source.frameChanged();
        QCOMPARE(particles->time(), ticks ? std::fmod(double(start + sinceTick) / 1000, 86400) : before);
        stopWithFrames();
    }

    void timerStandsInOnlyWithoutFrames_data()
    {
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("pet");
        QTest::addColumn<bool>("timer");
        QTest::addRow("rain, the pet plays") << "rain"
                                             << "day"
                                             << "plays" << false;
        QTest::addRow("rain, the pet paused") << "rain"
                                              << "day"
                                              << "paused" << true;
        QTest::addRow("rain, no pet") << "rain"
                                      << "day"
                                      << "none" << true;
        QTest::addRow("clear night, the pet plays") << "sunny"
                                                    << "night"
                                                    << "plays" << false;
        QTest::addRow("clear night, no pet") << "sunny"
                                             << "night"
                                             << "none" << true;
        QTest::addRow("cloudy day, no pet") << "cloudy"
                                            << "day"
                                            << "none" << false;
        QTest::addRow("sunny day, the pet paused") << "sunny"
                                                   << "day"
                                                   << "paused" << false;
    }

    // While the pet plays, the particles are drawn with its frames only, a
    // late frame included: their own timer runs only while the pet draws no
    // frames at all, and never with nothing to draw.
    void timerStandsInOnlyWithoutFrames()
    {
        QFETCH(QString, weather);
        QFETCH(QString, phase);
        QFETCH(QString, pet);
        QFETCH(bool, timer);
        FrameSource source;
        source.playing = pet != QLatin1String("paused");
        QVERIFY(startWithFrames(source, QStringLiteral("standard")));
        if (pet == QLatin1String("none"))
            backdrop()->setProperty("frameSource", QVariant::fromValue<QObject *>(nullptr));
        TobrinFarm::WeatherParticles *particles = this->particles();
        show(weather, phase, QStringLiteral("standard"));
        // The item alone, moving whatever the weather.
        particles->setMoving(true);
        auto *ownTimer = particles->findChild<QTimer *>();
        QVERIFY(ownTimer);

        constexpr qint64 start = 1'765'000'000'000;
        source.now = start;
        particles->tick();
        source.now = start + 90; // a late frame
        emit source.frameChanged();
        QCOMPARE(ownTimer->isActive(), timer);
        if (timer) {
            QCOMPARE(ownTimer->interval(), particles->interval());
            source.now = start + 200;
            QTRY_COMPARE(particles->time(), std::fmod(double(start + 200) / 1000, 86400));
        }
        stopWithFrames();
        particles->setMoving(false);
    }

    // The pet pausing hands the particles to their own timer, and its
    // playing again takes them back.
    void timerFollowsThePet()
    {
        FrameSource source;
        QVERIFY(startWithFrames(source, QStringLiteral("standard")));
        auto *ownTimer = particles()->findChild<QTimer *>();
        QVERIFY(ownTimer);
        QVERIFY(!ownTimer->isActive());
        source.setPlaying(false);
        QVERIFY(ownTimer->isActive());
        source.setPlaying(true);
        QVERIFY(!ownTimer->isActive());
        stopWithFrames();
        QVERIFY(!ownTimer->isActive());
    }

    void picturesLoadAtTheirShownSize_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addRow("wide") << QSize(900, 640);
        QTest::addRow("tall") << QSize(420, 900);
    }

    // Each picture is decoded at the size it is drawn, so no frame scales it.
    void picturesLoadAtTheirShownSize()
    {
        QFETCH(QSize, window);
        show(QStringLiteral("rain"), QStringLiteral("dusk"), QStringLiteral("standard"));
        m_view->resize(window);
        QTRY_COMPARE(backdrop()->size(), QSizeF(window));
        for (const char *name : {"farmWeatherImage", "farmNightImage"}) {
            QQuickItem *picture = item(QString::fromLatin1(name));
            QVERIFY(picture);
            const auto fits = [picture] {
                const QSizeF shown(picture->property("paintedWidth").toReal(),
                                   picture->property("paintedHeight").toReal());
                const QSizeF loaded(picture->implicitWidth(), picture->implicitHeight());
                return picture->property("status").toInt() == 1 // Image.Ready
                    && std::abs(shown.width() - loaded.width()) <= 1
                    && std::abs(shown.height() - loaded.height()) <= 1;
            };
            QTRY_VERIFY2(fits(), name);
        }
        m_view->resize(900, 640);
    }

    // A layout that passes through several sizes at once (as the main window's
    // does while it is made) has the picture decoded once, at the last size.
    void pictureFollowsTheSettledSize()
    {
        show(QStringLiteral("cloudy"), QStringLiteral("day"), QStringLiteral("standard"));
        QQuickItem *picture = item(QStringLiteral("farmWeatherImage"));
        QVERIFY(picture);
        QTRY_COMPARE(picture->property("status").toInt(), 1);
        // The image also signals when a picture arrives: count the sizes asked for.
        QList<QSize> asked;
        const QMetaObject::Connection watch = connect(picture, SIGNAL(sourceSizeChanged()), this,
                                                      SLOT(noteAsked()));
        m_asked = &asked;
        for (const QSizeF size : {QSizeF(1, 1), QSizeF(180, 240), QSizeF(118, 157), QSizeF(600, 640)})
            backdrop()->setSize(size);
        QTRY_COMPARE(picture->property("sourceSize").toSize(), QSize(480, 640));
        QTRY_COMPARE(picture->property("status").toInt(), 1);
        disconnect(watch);
        m_asked = nullptr;
        QVERIFY(!asked.isEmpty());
        for (const QSize &size : asked)
            QCOMPARE(size, QSize(480, 640));
        backdrop()->setSize(QSizeF(m_view->size()));
    }

    void particlesCoverTheScenery_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("covers");
        QTest::addRow("pictures fill the item") << QSize(480, 640) << true;
        QTest::addRow("pictures letterboxed") << QSize(900, 640) << false;
    }

    // Moving particles are painted over a snapshot of the scenery and look
    // exactly like particles over the scenery itself; a new atmosphere takes
    // a new snapshot. A scenery that leaves part of the item uncovered is
    // never taken, since the snapshot cannot keep its transparency.
    void particlesCoverTheScenery()
    {
        QFETCH(QSize, window);
        QFETCH(bool, covers);
        QVERIFY(startMotion(window));
        TobrinFarm::WeatherParticles *particles = this->particles();
        QQuickItem *scenery = item(QStringLiteral("farmScenery"));
        QVERIFY(particles && scenery);

        QImage previous;
        for (const char *phase : {"night", "dusk"}) {
            show(QStringLiteral("rain"), QString::fromLatin1(phase), QStringLiteral("standard"));
            QTRY_COMPARE(!snapshot().isNull(), covers);
            if (!covers) {
                const QImage shown = grab();
                scenery->setVisible(false);
                QVERIFY(grab() != shown);
                scenery->setVisible(true);
                continue;
            }
            const QImage taken = snapshot();
            QVERIFY(taken.cacheKey() != previous.cacheKey());
            previous = taken;
            const QImage covered = grab();
            scenery->setVisible(false);
            QCOMPARE(grab(), covered);
            scenery->setVisible(true);
            // The same frame with the particles over the scenery itself;
            // where two particles overlap, blending in another order may
            // round one step apart.
            particles->metaObject()
                ->property(particles->metaObject()->indexOfProperty("scenery"))
                .reset(particles);
            const QImage live = grab();
            QVERIFY(particles->setProperty("scenery", taken));
            QVERIFY(largestDifference(covered, live) <= 1);
        }

        backdrop()->setProperty("active", false);
        QTRY_VERIFY(snapshot().isNull());
        stopMotion();
    }

    // A rectangle left out keeps the scenery under it, with no particle, and
    // the rest of the picture is the same frame as before. The rectangle is
    // widened to whole pixels and one more, so that an item over it does not
    // touch the particles' area in the window. A part kept whole over it
    // changes nothing of what shows.
    void particlesLeaveOutWhatLiesOverThem()
    {
        QVERIFY(startMotion(QSize(480, 640)));
        show(QStringLiteral("rain"), QStringLiteral("night"), QStringLiteral("standard"));
        TobrinFarm::WeatherParticles *particles = this->particles();
        QVERIFY(particles);
        QTRY_VERIFY(!snapshot().isNull());
        const QImage scenery = snapshot();
        const QImage whole = grab();

        // An empty rectangle leaves nothing out.
        backdrop()->setProperty("leftOut",
                                QVariantList{QRectF(100.5, 300.25, 200, 120), QRectF(10, 10, 0, 30)});
        const QRect hole(99, 299, 203, 123);
        QCOMPARE(particles->property("leftOut").toList(), QVariantList{QRectF(hole)});
        const QImage holed = grab();
        QVERIFY(largestDifference(whole.copy(hole), scenery.copy(hole)) > 0); // rain fell there
        QCOMPARE(largestDifference(holed.copy(hole), scenery.copy(hole)), 0);
        const auto outside = [hole](const QImage &shown) {
            QImage image = shown.convertToFormat(QImage::Format_RGB32);
            QPainter(&image).fillRect(hole, Qt::black);
            return image;
        };
        QCOMPARE(largestDifference(outside(whole), outside(holed)), 0);

        // Kept whole over part of the hole (the pet standing on a plot): the
        // picture is the same, with no particle in the hole.
        backdrop()->setProperty("keptWhole", QRectF(150.5, 200.5, 100, 150));
        QCOMPARE(particles->property("keptWhole").toRectF(), QRectF(149, 199, 103, 153));
        const qreal time = particles->time();
        QCOMPARE(largestDifference(grab(), holed), 0);
        particles->setProperty("time", time + 0.25);
        QCOMPARE(largestDifference(grab().copy(hole), scenery.copy(hole)), 0);
        particles->setProperty("time", time);

        backdrop()->setProperty("keptWhole", QRectF());
        backdrop()->setProperty("leftOut", QVariantList());
        stopMotion();
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("phase");
        for (const char *phase : {"day", "night"}) {
            for (const char *weather : {"rain", "snow", "storm"})
                QTest::addRow("%s-%s", phase, weather) << weather << phase;
        }
        QTest::addRow("night-sunny") << "sunny"
                                     << "night";
        QTest::addRow("day-cloudy") << "cloudy"
                                    << "day";
    }

    void screenshots()
    {
        QFETCH(QString, weather);
        QFETCH(QString, phase);
        show(weather, phase, QStringLiteral("standard"));
        QVERIFY(TobrinTest::saveShot(grab(), QStringLiteral(TOBRIN_UI_SHOTS "/app.farmbackdrop"),
                                     QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(TestFarmBackdrop)
#include "tst_farmbackdrop.moc"
