/*
 * Reads start-up options and per-user settings: command-line arguments go straight to the window
 * logic, while stored values are fetched here through QSettings and converted to plain strings.
 */
#include "app/options.h"

#include <QSettings>
#include <QStringList>
#include <cstdlib>

#include "window/options.h"

namespace app {

// The same options for both window faces: the window logic reads them.
std::string ParamValue(const std::vector<std::string>& args, const std::string& key,
                       const std::string& def) {
  return window::ParamValue(args, key, def);
}

engine::TSettings ReadSettings(const std::vector<std::string>& args, bool internal) {
  return window::ReadSettings(args, internal);
}

bool IsInternal(const QSettings& settings) {
  const QVariant v = settings.value("intern");
  if (!v.isValid()) return false;
  return window::IsInternalValue(v.toString().toStdString());
}

bool IsInternal() {
  const QSettings settings("Halvorn", "Tarvo");
  return IsInternal(settings);
}

QString SettingsFileName() { return QSettings("Halvorn", "Tarvo").fileName(); }

std::string SharedHistoryUrl(const QSettings& settings, const char* environment) {
  // Tests for the key, not for a non-empty value, so a stored empty entry still overrides the
  // environment. A null pointer must not reach std::string.
  if (!settings.contains("historyDb")) return environment ? environment : "";
  // For example, an unquoted a,b arrives as the two items a and b, and the join restores a,b.
  const QVariant v = settings.value("historyDb");
  // An unquoted value with commas (several hosts) reads as a list.
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(',').toStdString();
  return v.toString().toStdString();
}

std::string SharedHistoryUrl() {
  const QSettings settings("Halvorn", "Tarvo");
  return SharedHistoryUrl(settings, std::getenv(kSharedHistoryVariable));
}

}  // namespace app
