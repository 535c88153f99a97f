/*
 * Sorts frames into kinds by the command in byte 0, the sub-command in byte 2 and, for some, bytes
 * 3 to 6. One name table serves both to label a frame and to parse a filter list, and Matches then
 * compares a frame with the parsed filters. An empty filter list stands for every kind throughout.
 */
#include "sim/frame_kind.h"

#include <array>
#include <utility>

namespace sim {
namespace {

constexpr uint8_t kFrameIdentify = 1;
constexpr uint8_t kFrameSubWakeFirst = 1;
constexpr uint8_t kFrameSubWakeLast = 3;
constexpr uint8_t kFrameSubFetch = 10;
constexpr uint8_t kFrameSubPass = 11;
constexpr uint8_t kFrameSubWord0 = 0x80;
constexpr int kFrameWords = 17;
constexpr uint8_t kFrameRequestLength = 5;
constexpr uint8_t kFrameRecordLength = 68;

constexpr std::array<std::pair<const char*, TFrameKind>, 9> kFrameNames = {{
    {"identify", TFrameKind::Identify},
    {"route", TFrameKind::Route},
    {"wake", TFrameKind::Wake},
    {"request", TFrameKind::Request},
    {"commit", TFrameKind::Commit},
    {"fetch", TFrameKind::Fetch},
    {"word-write", TFrameKind::WordWrite},
    {"word-read", TFrameKind::WordRead},
    {"other", TFrameKind::Other},
}};

bool IsWord(TFrameKind kind) { return kind == TFrameKind::WordWrite || kind == TFrameKind::WordRead; }

bool ParseOne(const std::string& item, TFrameKindFilter& out) {
  const size_t colon = item.find(':');
  const std::string name = item.substr(0, colon);
  for (const auto& [text, kind] : kFrameNames) {
    if (name != text) continue;
    out = {kind, -1};
    if (colon == std::string::npos) return true;
    const std::string word = item.substr(colon + 1);
    // Only word kinds take an index, of one or two digits, so stoi can't throw. "word-read:3" is
    // accepted, while "route:1" and "word-read:17" are refused.
    if (!IsWord(kind) || word.empty() || word.size() > 2 || word.find_first_not_of("0123456789") != std::string::npos)
      return false;
    out.Word = std::stoi(word);
    return out.Word < kFrameWords;
  }
  return false;
}

}  // namespace

TFrameKind KindOf(const TFrame& frame) {
  const uint8_t command = frame[0] & 0x7F;
  // Comes first because an identify frame is recognised by its command alone, whatever its byte 2
  // holds.
  if (command == kFrameIdentify) return TFrameKind::Identify;
  const uint8_t sub = frame[2];
  if (sub == 0) return TFrameKind::Route;
  // Sub-commands 0x80 to 0x90 address the 17 words. Four zero data bytes are what marks a read.
  if (sub >= kFrameSubWord0 && sub < kFrameSubWord0 + kFrameWords)
    return frame[3] == 0 && frame[4] == 0 && frame[5] == 0 && frame[6] == 0 ? TFrameKind::WordRead
                                                                            : TFrameKind::WordWrite;
  if (sub >= kFrameSubWakeFirst && sub <= kFrameSubWakeLast) return TFrameKind::Wake;
  if (sub == kFrameSubFetch) return TFrameKind::Fetch;
  if (sub == kFrameSubPass && frame[6] == kFrameRequestLength) return TFrameKind::Request;
  if (sub == kFrameSubPass && frame[6] == kFrameRecordLength) return TFrameKind::Commit;
  return TFrameKind::Other;
}

const char* KindName(const TFrame& frame) {
  // Must come before KindOf, which would call an all-zero frame a route because its byte 2 is 0.
  if (frame == TFrame{}) return "reset";
  const TFrameKind kind = KindOf(frame);
  for (const auto& [text, k] : kFrameNames)
    if (k == kind) return text;
  return "other";
}

bool Matches(const TFrameKinds& kinds, const TFrame& frame) {
  if (kinds.empty()) return true;
  const TFrameKind kind = KindOf(frame);
  // A negative Word accepts any index; otherwise sub-command 0x83, for example, matches word 3.
  for (const TFrameKindFilter& f : kinds)
    if (f.Kind == kind && (f.Word < 0 || f.Word == frame[2] - kFrameSubWord0)) return true;
  return false;
}

// Callers must check the result: a failed parse also leaves the list empty, which Matches would
// take as every kind. Empty text and a trailing comma fail, since an empty item has no name in the
// table.
bool ParseFrameKinds(const std::string& text, TFrameKinds& out) {
  out.clear();
  if (text == "all") return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    TFrameKindFilter f;
    if (!ParseOne(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), f)) {
      out.clear();
      return false;
    }
    out.push_back(f);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace sim
