#pragma once

// The two refusal texts of the update code. Callers catch them and choose
// what the user sees; neither is shown as it is.
namespace TobrinSoftware {

inline constexpr const char *kMetadataRejected = "Invalid Windows update metadata";
inline constexpr const char *kHandoffRejected = "Windows update handoff rejected";

// Throws std::runtime_error with the message unless the condition holds.
void requireHandoff(bool condition, const char *message = kHandoffRejected);

// Throws std::runtime_error with kMetadataRejected unless the condition holds.
void requireMetadata(bool condition);

} // namespace TobrinSoftware
