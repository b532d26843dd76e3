#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace TobrinDesktopPet {

// An optional recorder of the desktop pet's input stages: one compact JSON
// line per stage ("pet-qt-input-diagnostics/v1") to a file and to stderr,
// bounded in lines and bytes, with a heartbeat thread. An empty path switches
// it off: no file, no thread, no output.
class InputDiagnostics : public QObject
{
public:
    static constexpr quint64 maxLines = 1024;
    static constexpr quint64 maxBytes = 2097152;
    // Ordinary lines leave the last 32 lines and 64 KiB to important ones.
    static constexpr quint64 maxOrdinaryLines = 992;
    static constexpr quint64 maxOrdinaryBytes = 2031616;

    explicit InputDiagnostics(const QString &path);
    ~InputDiagnostics() override;

    bool enabled() const;

    // Writes one line, or counts it as dropped when it would pass its limits.
    // Callable from any thread.
    void writeDiagnosticLine(const char *stage, QJsonObject fields, bool important);

private:
    struct Private;
    void heartbeatLoop();
    std::unique_ptr<Private> d;
};

} // namespace TobrinDesktopPet
