#pragma once
// Command-line options and the per-user switch of the internal modes.
#include <QString>
#include <string>
#include <vector>

#include "engine/update_context.h"

class QSettings;

namespace app {

// The value of the first argument that begins with `key` (letters A-Z compared
// without case, the argument strictly longer than the key), at most 1000
// characters; `def` when no argument matches. `args` excludes the program path.
std::string ParamValue(const std::vector<std::string>& args, const std::string& key,
                       const std::string& def);

// The settings that start-up derives from the options "cc:", "mf:", "f:" and
// the internal-mode switch.
engine::TSettings ReadSettings(const std::vector<std::string>& args, bool internal);

// True when `settings` holds "intern" as an integer equal to 9058. A missing
// value or one that is not an integer means the normal mode.
bool IsInternal(const QSettings& settings);
// The same for the user's own store: QSettings("Halvorn", "Tarvo"), that is
// $XDG_CONFIG_HOME/Halvorn/Tarvo.conf (default ~/.config) on Linux and the
// registry key HKEY_CURRENT_USER\Software\Halvorn\Tarvo on Windows. Read only.
bool IsInternal();
// The path of that store, whether it exists or not.
QString SettingsFileName();

// The environment variable naming the shared history's database.
constexpr const char* kSharedHistoryVariable = "SDCARD_HISTORY_DB";
// The connection string of the shared history: "historyDb" of `settings` when
// the key is there (an empty value switches it off), else `environment` (the
// variable's value; nullptr when unset). Empty: the local history only.
std::string SharedHistoryUrl(const QSettings& settings, const char* environment);
// The same for the user's store and this process's environment.
std::string SharedHistoryUrl();

}  // namespace app
