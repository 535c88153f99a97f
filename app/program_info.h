#pragma once
// --version and --help of the window program: answered on stdout before any
// window or display connection exists, so they work on a bare console.
#include <optional>
#include <ostream>

namespace app {

// The exit status when an argument asks for the version or the help (printed
// to `out`); nothing when the program should start its windows.
std::optional<int> AnswerInfoRequest(int argc, const char* const* argv, std::ostream& out);

}  // namespace app
