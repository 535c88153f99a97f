/*
 * Turns command-line arguments and the stored internal switch into settings. ReadSettings looks up
 * each option through ParamValue, and its internal flag decides whether "f:" counts at all.
 */
#include "window/options.h"

#include <charconv>

namespace window {
namespace {

constexpr size_t kMaxValueLength = 1000;
constexpr long long kInternalKey = 9058;

char FoldAsciiLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithKey(const std::string& arg, const std::string& key) {
  // Because a bare "cc:" does not match, the search goes on to a later argument such as "cc:-".
  if (arg.size() <= key.size()) return false;  // a bare key carries no value
  for (size_t i = 0; i < key.size(); ++i)
    if (FoldAsciiLetter(arg[i]) != FoldAsciiLetter(key[i])) return false;
  return true;
}

}  // namespace

std::string ParamValue(const std::vector<std::string>& args, const std::string& key, const std::string& def) {
  // The first match wins: with "CC:-" before "cc:+", the value is "-".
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

bool IsInternalValue(const std::optional<std::string>& value) {
  if (!value) return false;
  // Surrounding blanks are tolerated, as the settings store reads them.
  const size_t first = value->find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const size_t last = value->find_last_not_of(" \t");
  long long n = 0;
  const char* begin = value->data() + first;
  const char* end = value->data() + last + 1;
  // from_chars accepts a minus sign but no plus, so "+9058" needs its sign skipped.
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, n);
  // The whole trimmed text must be the number: "9058x" stops before the end, and an overflowing
  // number sets ec.
  return ec == std::errc() && ptr == end && n == kInternalKey;
}

}  // namespace window
