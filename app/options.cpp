#include "app/options.h"

#include <QSettings>
#include <QStringList>
#include <cstdlib>

namespace app {
namespace {

constexpr size_t kMaxValueLength = 1000;
constexpr int kInternalKey = 9058;

char FoldAsciiLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithKey(const std::string& arg, const std::string& key) {
  if (arg.size() <= key.size()) return false;  // a bare key carries no value
  for (size_t i = 0; i < key.size(); ++i)
    if (FoldAsciiLetter(arg[i]) != FoldAsciiLetter(key[i])) return false;
  return true;
}

}  // namespace

std::string ParamValue(const std::vector<std::string>& args, const std::string& key,
                       const std::string& def) {
  for (const std::string& arg : args)
    if (StartsWithKey(arg, key)) return arg.substr(key.size(), kMaxValueLength);
  return def;
}

engine::TSettings ReadSettings(const std::vector<std::string>& args, bool internal) {
  engine::TSettings s;
  if (ParamValue(args, "cc:", "") == "-") s.CheckClass = false;
  if (ParamValue(args, "mf:", "") == "+") s.ClearsMeasurements = true;
  if (internal) {
    s.InternalLevel = 1;
    if (ParamValue(args, "f:", "-") == "+") s.InternalLevel = 2;
  }
  return s;
}

bool IsInternal(const QSettings& settings) {
  const QVariant v = settings.value("intern");
  if (!v.isValid()) return false;
  bool ok = false;
  const int n = v.toString().toInt(&ok);
  return ok && n == kInternalKey;
}

bool IsInternal() {
  const QSettings settings("Halvorn", "Tarvo");
  return IsInternal(settings);
}

QString SettingsFileName() { return QSettings("Halvorn", "Tarvo").fileName(); }

std::string SharedHistoryUrl(const QSettings& settings, const char* environment) {
  if (!settings.contains("historyDb")) return environment ? environment : "";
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
