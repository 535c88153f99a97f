#pragma once
// The password of a libpq connection string, overwritten where it is written:
// in key=value words (plain, quoted, with backslash escapes) and in a
// postgresql:// URI (user:password@, ?password=, percent-encoded or not).
#include <string>

namespace session {

// `url` with every byte of each password as written replaced by '*': the same
// length, every other byte unchanged (so a process's arguments can be
// overwritten in place). Text that is neither form comes back unchanged.
std::string MaskPasswordText(const std::string& url);

}  // namespace session
