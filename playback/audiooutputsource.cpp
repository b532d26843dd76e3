/*
 * Turns what QMediaDevices reports into AudioOutputInfo values and passes its change signal on, so
 * a listener can ask again for the list and the default.
 */
#include "playback/audiooutputsource.h"

namespace PetPlayback {

AudioOutputInfo AudioOutputInfo::fromDevice(const QAudioDevice &device)
{
    // A null device becomes a default AudioOutputInfo, whose isNull() is true, so a missing
    // default output can be tested for.
    if (device.isNull())
        return {};
    return {device.id(), device.mode(), device};
}

SystemAudioOutputSource::SystemAudioOutputSource(QObject *parent)
    : AudioOutputSource(parent)
{
    connect(&m_devices, &QMediaDevices::audioOutputsChanged, this, &AudioOutputSource::outputsChanged);
}

QList<AudioOutputInfo> SystemAudioOutputSource::outputs() const
{
    QList<AudioOutputInfo> result;
    const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
    result.reserve(devices.size());
    for (const QAudioDevice &device : devices)
        result.append(AudioOutputInfo::fromDevice(device));
    return result;
}

AudioOutputInfo SystemAudioOutputSource::defaultOutput() const
{
    return AudioOutputInfo::fromDevice(QMediaDevices::defaultAudioOutput());
}

} // namespace PetPlayback
