#include "playback/soundplayer.h"

#include "playback/playbacklog.h"

#include <QCoreApplication>
#include <QPluginLoader>

namespace PetPlayback {

namespace {

constexpr auto kLibraryName = "tobrin-sound";

struct Backend
{
    SoundBackend *backend = nullptr;
    QString error;
};

Backend findBackend()
{
    for (QObject *instance : QPluginLoader::staticInstances()) {
        if (auto *backend = qobject_cast<SoundBackend *>(instance))
            return {backend, {}};
    }
    // Only the program's own folder: the library is part of the program.
    QPluginLoader loader(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kLibraryName));
    if (auto *backend = qobject_cast<SoundBackend *>(loader.instance()))
        return {backend, {}};
    const QString error = QStringLiteral("Audio library unavailable: %1").arg(loader.errorString());
    qCWarning(lcPlayback, "%s", qUtf8Printable(error));
    return {nullptr, error};
}

} // namespace

std::unique_ptr<SoundPlayer> makeSoundPlayer(SoundPlayer::Setup setup, QString *error)
{
    // Looked for once; a library that cannot load stays unloaded for the run.
    static const Backend found = findBackend();
    if (!found.backend) {
        if (error)
            *error = found.error;
        return nullptr;
    }
    return found.backend->makePlayer(std::move(setup));
}

} // namespace PetPlayback
