#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/small_file.h"

namespace engine {

// Windows has no FIFOs at a path and no group or world write bits: the file
// must be a regular one and small enough.
TSmallFile ReadSmallFile(const std::string& path, size_t maxBytes) {
  namespace fs = std::filesystem;
  TSmallFile r;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    r.missing = true;
    return r;
  }
  if (ec || st.type() != fs::file_type::regular) {
    r.error = "it is not a regular file; it is not read";
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = "it cannot be opened";
    return r;
  }
  r.text.resize(maxBytes + 1);
  in.read(r.text.data(), static_cast<std::streamsize>(r.text.size()));
  r.text.resize(static_cast<size_t>(in.gcount()));
  if (r.text.size() > maxBytes) {
    r.text.clear();
    r.error = "it has more than " + std::to_string(maxBytes) + " bytes; it is not read";
  }
  return r;
}

TSmallFile ReadConfigFile(const std::string& path, size_t maxBytes) { return ReadSmallFile(path, maxBytes); }

}  // namespace engine
