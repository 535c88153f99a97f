/*
 * Feeds each line and a line feed into one OpenSSL digest context and returns lowercase hex, or an
 * empty string as soon as an OpenSSL step fails.
 */
#include "cli/sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace cli {

std::string Sha256OfLines(const std::vector<std::string>& lines) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  for (const std::string& line : lines) {
    if (EVP_DigestUpdate(ctx.get(), line.data(), line.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), "\n", 1) != 1)
      return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first, so byte 0x3A gives "3", then "a".
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace cli
