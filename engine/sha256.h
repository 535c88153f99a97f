#pragma once
// SHA-256 of text as lowercase hex, from the system's crypto library
// (OpenSSL's libcrypto on Linux, CNG on Windows).
#include <string>
#include <vector>

namespace engine {

// Of the lines in order, each followed by one line feed: the same digest as
// sha256sum of those lines written as a text file. Empty if hashing failed.
std::string Sha256OfLines(const std::vector<std::string>& lines);

// Of the bytes as they are: the same digest as sha256sum of a file holding them.
std::string Sha256OfBytes(const std::string& bytes);

}  // namespace engine
