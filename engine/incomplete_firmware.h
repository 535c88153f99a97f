#pragma once
// What a front end says when a session ends in anything but success after a
// begin-programming request was accepted (TUpdateContext::FirmwareIncomplete).
namespace engine {

inline constexpr const char* kIncompleteFirmwareText =
    "The SD controller now holds an incomplete firmware. Run the update again to repair it.";

}  // namespace engine
