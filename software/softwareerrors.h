#pragma once

#include <QString>

#include <stdexcept>

// The two refusal texts of the update code. Callers catch them and choose
// what the user sees; neither is shown as it is.
namespace TobrinSoftware {

inline constexpr const char *kMetadataRejected = "Invalid Windows update metadata";
inline constexpr const char *kHandoffRejected = "Windows update handoff rejected";

// Throws std::runtime_error with the message unless the condition holds.
void requireHandoff(bool condition, const char *message = kHandoffRejected);

// Throws std::runtime_error with kMetadataRejected unless the condition holds.
void requireMetadata(bool condition);

// Why a hand-off was refused, where the user can do something about it.
enum class RefusalCause {
    OpenToOthers,    // an item of ours that others may change
    NotOurs,         // another user's item, or root's open to all without the sticky bit
    SymbolicLink,    // a link on a path that must have none
    RecoveryPending, // the marker of an installation cut mid-way
    UnusableFile,    // a file of the installation missing, too large, or not one plain file
    RuntimeTaken,    // the runtime folder the hand-off needs is another user's
};

// A refusal like any other (its text is kHandoffRejected) that also names
// its cause and the item at fault, so that the program can tell the user.
class HandoffRefusal : public std::runtime_error
{
public:
    HandoffRefusal(RefusalCause cause, const QString &path);

    RefusalCause cause() const { return m_cause; }
    QString path() const { return m_path; }

private:
    RefusalCause m_cause;
    QString m_path;
};

} // namespace TobrinSoftware
