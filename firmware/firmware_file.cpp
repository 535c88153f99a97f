#include "firmware/firmware_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "firmware/file_reader.h"
#include "firmware/text_lines.h"
#include "firmware/visible_text.h"

namespace firmware {
namespace {

std::string NextHeaderLine(std::istream& reader) {
  std::string line;
  ReadTextLine(reader, line);
  if (reader.bad()) throw EInOutError("Cannot read the firmware file header");
  return line;
}

uint16_t LowBits(int32_t value) { return static_cast<uint16_t>(static_cast<uint32_t>(value)); }

std::string ReadWholeFile(const std::string& path, const std::atomic<bool>* cancel) {
  TFirmwareFileReader in(path);
  std::string text;
  std::array<char, 8192> chunk{};
  // The file is 8-bit text read as bytes; the lines are split afterwards.
  while (const std::size_t got = in.Read(chunk.data(), chunk.size())) {
    if (cancel != nullptr && cancel->load()) throw ELoadCancelled("Loading the firmware file was cancelled");
    text.append(chunk.data(), got);
    // The size was checked on the open file; a file that grew since is not read on.
    if (text.size() > kMaxFirmwareFileBytes)
      throw EInOutError("The firmware file " + QuotedPath(path) + " is larger than " +
                        std::to_string(kMaxFirmwareFileBytes) + " bytes");
  }
  return text;
}

}  // namespace

void CheckFirmwareFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);  // follows links, opens nothing
  const std::string name = "The firmware file " + QuotedPath(path);
  if (ec || !fs::exists(st)) throw EInOutError("Cannot open the firmware file " + QuotedPath(path) + ": it does not exist");
  if (fs::is_directory(st)) throw EInOutError("Cannot open the firmware file " + QuotedPath(path) + ": it is a folder");
  if (!fs::is_regular_file(st))
    throw EInOutError(name + " is not a regular file (a device, FIFO or socket); it is not read");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw EInOutError("Cannot open the firmware file " + QuotedPath(path));
  if (size > kMaxFirmwareFileBytes)
    throw EInOutError(name + " has " + std::to_string(size) + " bytes, more than any firmware file (at most " +
                      std::to_string(kMaxFirmwareFileBytes) + ")");
}

std::string KeyValue(const std::string& line, const std::string& key) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return {};
  if (line.compare(0, eq, key) != 0) return {};
  return line.substr(eq + 1);
}

void ReadFirmwareHeader(std::istream& reader, TBl3FileHeader& header) {
  // Each field is stored as soon as its line is read, so a failure part-way
  // leaves the earlier fields updated and the later ones untouched.
  const std::string bl = KeyValue(NextHeaderLine(reader), "bootloader");
  header.tarvo_bl = bl == "2" ? 2 : bl == "3" ? 3 : 0xFFFF;

  const std::array<std::pair<const char*, uint16_t TBl3FileHeader::*>, 6> numbered{{
      {"bootloader version", &TBl3FileHeader::tarvo_bl_ver},
      {"class", &TBl3FileHeader::tarvo_class},
      {"versionH", &TBl3FileHeader::tarvo_verH},
      {"versionL", &TBl3FileHeader::tarvo_verL},
      {"platform", &TBl3FileHeader::tarvo_platform},
      {"print", &TBl3FileHeader::tarvo_print},
  }};
  for (const auto& [key, field] : numbered) {
    header.*field = LowBits(StrToInt(KeyValue(NextHeaderLine(reader), key)));
  }

  header.tarvo_date = KeyValue(NextHeaderLine(reader), "date");
}

bool LoadFirmwareFile(const std::string& path, TBl3FileHeader& header,
                      std::vector<std::string>& lines, const std::atomic<bool>* cancel,
                      std::optional<TDroppedLine>* dropped) {
  lines.clear();
  try {
    ReadFirmwareFileHeader(path, header);
  } catch (const EInOutError&) {
    return false;
  } catch (const EConvertError&) {
    return false;
  }

  std::vector<std::string> all = SplitTextLines(ReadWholeFile(path, cancel));
  if (dropped) {
    dropped->reset();
    // Past the header every such line is one; within it, a record that took
    // the place of a header line (no key starts with ':').
    for (std::size_t i = 0; i < all.size() && !*dropped; ++i)
      if (all[i].find('=') != std::string::npos && (i >= kFirmwareHeaderLines || all[i][0] == ':'))
        *dropped = TDroppedLine{i + 1, all[i]};
  }
  // Header lines (and anything else with "=") are not HEX lines.
  std::erase_if(all, [](const std::string& line) { return line.find('=') != std::string::npos; });
  lines = std::move(all);
  return true;
}

void ReadFirmwareFileHeader(const std::string& path, TBl3FileHeader& header) {
  // At most kMaxFirmwareFileBytes, read from the checked descriptor.
  std::istringstream in(ReadWholeFile(path, nullptr));
  ReadFirmwareHeader(in, header);
}

}  // namespace firmware
