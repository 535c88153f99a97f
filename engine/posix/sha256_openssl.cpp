/*
 * Joins strings, each with a chosen ending, into one SHA-256 and returns it in lowercase hex, or
 * as an empty string when an OpenSSL call fails.
 */
#include "engine/sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace engine {
namespace {

// The digest of the pieces in order, each followed by `after`.
std::string Digest(const std::vector<std::string>& pieces, const std::string& after) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  for (const std::string& piece : pieces) {
    if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), after.data(), after.size()) != 1)
      return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0x3F becomes "3", then "f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

// The last line gets its newline too: {"a", "b"} is hashed as "a\nb\n", and an empty list as no
// bytes.
std::string Sha256OfLines(const std::vector<std::string>& lines) { return Digest(lines, "\n"); }

std::string Sha256OfBytes(const std::string& bytes) { return Digest({bytes}, {}); }

}  // namespace engine
