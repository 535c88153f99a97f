/*
 * Looks through the lines of an image for the first one that could not be programmed as it stands,
 * and words the finding for the user. FindUnwritableLine decodes each line and tracks which
 * addresses are already taken; ImageProblemText adds the line number and text to its reason.
 * DroppedLineText words the separate case of a line removed while loading.
 */
#include "firmware/image_check.h"

#include "firmware/hex_codec.h"
#include "firmware/visible_text.h"

namespace firmware {
namespace {

constexpr uint8_t kDataBytes = 64;
constexpr uint8_t kTypeData = 0;
constexpr uint8_t kTypeSegmentAddress = 2;
constexpr uint8_t kTypeLinearAddress = 4;
constexpr uint8_t kLastKnownType = 5;  // 00..05: data, end, segment/linear address and start records
constexpr uint32_t kAddressSpace = 0x10000;

std::string HexByte(uint8_t b) { return {NibbleToHexChar(unsigned{b} >> 4u), NibbleToHexChar(b)}; }

}  // namespace

std::optional<TImageProblem> FindUnwritableLine(const std::vector<std::string>& lines) {
  THexCodec codec;
  bool anyData = false;
  // The line of the data record that holds each byte of the address space, -1 for none.
  std::vector<int32_t> holder(kAddressSpace, -1);
  for (size_t n = 0; n < lines.size(); ++n) {
    codec.HexLine = lines[n];
    // Lines that do not decode are passed over without a report and do not count as data.
    if (!codec.DecodeHexLine()) continue;
    // This refers to the codec's own buffer, which the next decode overwrites.
    const auto& r = codec.HexRecord;
    const uint8_t count = r[0];
    const uint8_t type = r[3];
    const auto line = static_cast<int32_t>(n);
    if (type > kLastKnownType)
      return TImageProblem{line, "record type " + HexByte(type) +
                                     " is not an Intel HEX record type; its data would be passed over"};
    if (type == kTypeData) {
      if (count != kDataBytes)
        return TImageProblem{line, "a data record of " + std::to_string(count) +
                                       " bytes would be passed over; only 64-byte records are written"};
      // The controller's address counter wraps at 64 KiB: such a record fails
      // mid-write, after the records before it were programmed.
      const uint32_t address = static_cast<uint32_t>(r[1]) << 8 | r[2];
      // A record may end exactly at the limit: 0xFFC0 + 64 = 0x10000 passes, while 0xFFC1 is
      // refused.
      if (address + count > kAddressSpace)
        return TImageProblem{line, "a data record at 0x" + HexByte(r[1]) + HexByte(r[2]) +
                                       " passes the end of the 64 KiB address space"};
      // The whole range is tested before any of it is marked. After a record at 0x0000, one at
      // 0x0020 is refused at its first byte, while one at 0x0040 fits.
      for (uint32_t a = address; a < address + count; ++a) {
        if (holder[a] < 0) continue;
        const auto earlier = static_cast<size_t>(holder[a]);
        // Characters 3 to 6 of a HEX line are its address digits; the earlier line decoded, so
        // they exist.
        return TImageProblem{line, "a data record at 0x" + HexByte(r[1]) + HexByte(r[2]) +
                                       " overlaps the one of line " + std::to_string(earlier) + " at 0x" +
                                       lines[earlier].substr(3, 4) +
                                       ": the controller would keep only the last written, the other lost unseen"};
      }
      for (uint32_t a = address; a < address + count; ++a) holder[a] = line;
      anyData = true;
    } else if (type == kTypeSegmentAddress || type == kTypeLinearAddress) {
      bool nonZero = false;
      for (uint8_t k = 0; k < count; ++k) nonZero = nonZero || r[4 + k] != 0;
      // A two-byte base of zero moves nothing and is accepted; a base of 0x0001 is refused, as is
      // any other length.
      if (nonZero || count != 2)
        return TImageProblem{line, "an extended address record moves the data that follow it; "
                                   "only addresses below 64 KiB are written"};
    }
  }
  // No single line is to blame, so -1 makes ImageProblemText return the reason alone.
  if (!anyData) return TImageProblem{-1, "the file holds no 64-byte data record, nothing to program"};
  return std::nullopt;
}

std::string DroppedLineText(const TDroppedLine& line) {
  return "line " + std::to_string(line.number) + " of the file (\"" + VisibleText(line.text) +
         "\") holds \"=\", which no HEX record does: a damaged record, which would be left out and the "
         "records around it written as if it had never been there";
}

// The number shown is the 0-based index into `lines`, unlike the 1-based file line in
// DroppedLineText.
std::string ImageProblemText(const TImageProblem& problem, const std::vector<std::string>& lines) {
  if (problem.line < 0 || static_cast<size_t>(problem.line) >= lines.size()) return problem.reason;
  return "line " + std::to_string(problem.line) + " (\"" +
         VisibleText(lines[static_cast<size_t>(problem.line)]) + "\"): " + problem.reason;
}

}  // namespace firmware
