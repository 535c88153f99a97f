#pragma once
// SHA-256 of text, as lowercase hex (OpenSSL's libcrypto does the hashing).
#include <string>
#include <vector>

namespace cli {

// Of the lines in order, each followed by one line feed: the same digest as
// sha256sum of those lines written as a text file.
std::string Sha256OfLines(const std::vector<std::string>& lines);

}  // namespace cli
