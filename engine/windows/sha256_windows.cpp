// SHA-256 with Windows' own crypto library (CNG).
#include <windows.h>
#include <bcrypt.h>

#include "engine/sha256.h"

namespace engine {
namespace {

// Closes what was opened on every path.
struct THash {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~THash() {
    // The hash is destroyed before the provider it was created from is closed.
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

// Success and informational codes are zero or positive; warnings and errors have the top bit set,
// which makes them negative.
bool Ok(NTSTATUS status) { return status >= 0; }

bool Update(THash& h, const void* data, size_t n) {
  return Ok(BCryptHashData(h.hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(n), 0));
}

// The digest of the pieces in order, each followed by `after`.
std::string Digest(const std::vector<std::string>& pieces, const std::string& after) {
  // A failed step gives an empty string, while an empty list of pieces still gives the 64 digits
  // of a digest over no bytes.
  THash h;
  if (!Ok(BCryptOpenAlgorithmProvider(&h.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
  if (!Ok(BCryptCreateHash(h.alg, &h.hash, nullptr, 0, nullptr, 0, 0))) return {};
  for (const std::string& piece : pieces) {
    // With "\n" as `after`, the pieces "a" and "b" are hashed as "a\nb\n", so they differ from the
    // single piece "ab".
    if (!Update(h, piece.data(), piece.size()) || !Update(h, after.data(), after.size())) return {};
  }
  unsigned char digest[32];
  if (!Ok(BCryptFinishHash(h.hash, digest, sizeof digest, 0))) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // High half first: the byte 0xA3 is written as "a3".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

}  // namespace

std::string Sha256OfLines(const std::vector<std::string>& lines) { return Digest(lines, "\n"); }

std::string Sha256OfBytes(const std::string& bytes) { return Digest({bytes}, {}); }

}  // namespace engine
