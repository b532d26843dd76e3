#pragma once

#include "audiooutputsource.h"

#include <utility>

namespace TobrinTest {

// Audio outputs set by the test, standing in for a sound server. Changing
// them notifies listeners the way the system does when devices come and go.
class ScriptedAudioOutputs : public PetPlayback::AudioOutputSource
{
public:
    using Info = PetPlayback::AudioOutputInfo;

    static Info device(const QByteArray &id, QAudioDevice::Mode mode = QAudioDevice::Output)
    {
        return Info{id, mode, {}};
    }

    QList<Info> outputs() const override { return m_outputs; }
    Info defaultOutput() const override { return m_default; }

    // Sets the device list quietly, as it stands before anyone listens.
    void set(QList<Info> outputs, Info defaultOutput)
    {
        m_outputs = std::move(outputs);
        m_default = std::move(defaultOutput);
    }

    void change(QList<Info> outputs, Info defaultOutput)
    {
        set(std::move(outputs), std::move(defaultOutput));
        Q_EMIT outputsChanged();
    }

    void notify() { Q_EMIT outputsChanged(); }

private:
    QList<Info> m_outputs;
    Info m_default;
};

} // namespace TobrinTest
