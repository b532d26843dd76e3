#pragma once

#include "core/handle.h"

#include <QString>

// The three hand-off signals between the program and the update helper:
// files "TobrinK7Update-<uuid>-ready", "-cancel" and "-commit" in the
// user's private runtime folder. An event is set once one byte was written.
// Every refusal throws std::runtime_error with kHandoffRejected.
namespace TobrinSoftware {

class HandoffEvent
{
public:
    HandoffEvent() = default;
    // The creator removes its file when the event is released.
    ~HandoffEvent();
    HandoffEvent(HandoffEvent &&other) noexcept;
    HandoffEvent &operator=(HandoffEvent &&other) noexcept;
    HandoffEvent(const HandoffEvent &) = delete;
    HandoffEvent &operator=(const HandoffEvent &) = delete;

    explicit operator bool() const { return bool(m_file); }
    void set() const;
    bool isSet() const;

private:
    friend HandoffEvent createHandoffEvent(const QString &, QStringView);
    friend HandoffEvent openHandoffEvent(const QString &, QStringView);
    void release();

    TobrinCore::HandleHolder m_file;
    QString m_createdPath; // empty unless this side created the file
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

// The runtime folder the events lie in (Qt's runtime location): ours and
// private, and nobody else can move or replace it or any folder above it
// (requirePrivateFolders). Refused otherwise, naming the folder at fault.
QString handoffEventFolder();

// Creates a new, unset event; an existing one of that name is refused.
HandoffEvent createHandoffEvent(const QString &baseName, QStringView suffix);

// Opens an event the other side created: a regular file of ours, mode 0600,
// one link.
HandoffEvent openHandoffEvent(const QString &baseName, QStringView suffix);

// Polls every 50 ms or less for cancel, then commit, then the end of the
// parent process; true only when commit ended the wait, false on the others
// and on time-out.
bool waitForCommit(const HandoffEvent &cancel, const HandoffEvent &commit,
                   const TobrinCore::HandleHolder &parent, int timeoutMs);

} // namespace TobrinSoftware
