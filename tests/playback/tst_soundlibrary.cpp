// The audio library as the program meets it: this test runs beside the
// program and does not link it, so it is not loaded before the first sound,
// then loads from the program's folder and plays.

#include "mappedfiles.h"
#include "soundplayer.h"
#include "wavdata.h"

#include <QtTest>

using PetPlayback::SoundPlayer;

namespace {

// Whether Qt Multimedia is mapped into this process.
bool multimediaLoaded()
{
    return !TobrinTest::mappedFiles(QStringLiteral("libQt6Multimedia")).isEmpty();
}

} // namespace

class SoundLibraryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsWithTheFirstSound()
    {
        QVERIFY(!multimediaLoaded());

        bool loaded = false;
        QString failure;
        SoundPlayer::Setup setup;
        setup.instanceID = QStringLiteral("pet");
        setup.loaded = [&] { loaded = true; };
        setup.failed = [&](const QString &text) { failure = text; };
        QString error;
        const std::unique_ptr<SoundPlayer> player = PetPlayback::makeSoundPlayer(std::move(setup), &error);
        QVERIFY2(player, qPrintable(error));
        QVERIFY(multimediaLoaded());

        player->load(TobrinTest::wavBytes(8000, 1, 2000), QStringLiteral("tone.wav"), false);
        QTRY_VERIFY(loaded || !failure.isEmpty());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QObject *media = player->mediaPlayer();
        QVERIFY(media);
        QCOMPARE(media->property("source").toUrl(), QUrl(QStringLiteral("memory:///tone.wav")));
        player->play();
        QTRY_VERIFY(media->property("position").toLongLong() > 0);
        player->stop();
    }
};

QTEST_MAIN(SoundLibraryTest)
#include "tst_soundlibrary.moc"
