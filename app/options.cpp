#include "app/options.h"

#include <QSettings>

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

}  // namespace app
