#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QMediaDevices>
#include <QObject>

namespace PetPlayback {

// One audio device as the output binding sees it: the identity it compares
// and hashes, and the platform device to open. Devices described by a
// source other than the system's have no platform device; an output opened
// on one follows the system default.
struct AudioOutputInfo
{
    QByteArray id;
    QAudioDevice::Mode mode = QAudioDevice::Null;
    QAudioDevice device;

    static AudioOutputInfo fromDevice(const QAudioDevice &device);

    bool isNull() const { return mode == QAudioDevice::Null && id.isEmpty(); }

    // Same rule as QAudioDevice: equal when mode and id agree.
    friend bool operator==(const AudioOutputInfo &a, const AudioOutputInfo &b)
    {
        return a.mode == b.mode && a.id == b.id;
    }
};

// Where the binding learns the output list, the default output and when
// either changes.
class AudioOutputSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<AudioOutputInfo> outputs() const = 0;
    virtual AudioOutputInfo defaultOutput() const = 0;

Q_SIGNALS:
    void outputsChanged();
};

// The system's outputs, through QMediaDevices.
class SystemAudioOutputSource final : public AudioOutputSource
{
    Q_OBJECT

public:
    explicit SystemAudioOutputSource(QObject *parent = nullptr);

    QList<AudioOutputInfo> outputs() const override;
    AudioOutputInfo defaultOutput() const override;

private:
    QMediaDevices m_devices;
};

} // namespace PetPlayback
