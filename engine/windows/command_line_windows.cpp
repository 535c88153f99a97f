#include "engine/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "engine/windows/win_text.h"

namespace engine {

void UseUtf8Arguments(int& argc, char**& argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;  // the code page's arguments, as before
  args.clear();
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

std::optional<std::string> NativeFileName(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const std::wstring wide = Widen(utf8);
  if (wide.empty()) return std::nullopt;  // not UTF-8
  // No best fit: a character the code page lacks is a failure, never a neighbour that looks like it.
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace engine
