#pragma once
// The per-user settings the window reads and never writes: the value
// "intern" under HKEY_CURRENT_USER\Software\Halvorn\Tarvo.
#include <optional>
#include <string>

namespace winapp {

inline constexpr const wchar_t* kSettingsKey = L"Software\\Halvorn\\Tarvo";
inline constexpr const char* kSettingsPlace = "HKEY_CURRENT_USER\\Software\\Halvorn\\Tarvo, value intern";

// The value as text (a number for a 32-bit value); none when missing or of
// another kind.
std::optional<std::string> InternValue();
bool SettingsKeyExists();

}  // namespace winapp
