#include "sim/frame_kind.h"

#include <array>
#include <utility>

namespace sim {
namespace {

constexpr uint8_t kIdentify = 1;
constexpr uint8_t kSubWakeFirst = 1;
constexpr uint8_t kSubWakeLast = 3;
constexpr uint8_t kSubFetch = 10;
constexpr uint8_t kSubPass = 11;
constexpr uint8_t kSubWord0 = 0x80;
constexpr int kWords = 17;
constexpr uint8_t kRequestLength = 5;
constexpr uint8_t kRecordLength = 68;

constexpr std::array<std::pair<const char*, TFrameKind>, 9> kNames = {{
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
  for (const auto& [text, kind] : kNames) {
    if (name != text) continue;
    out = {kind, -1};
    if (colon == std::string::npos) return true;
    const std::string word = item.substr(colon + 1);
    if (!IsWord(kind) || word.empty() || word.size() > 2 || word.find_first_not_of("0123456789") != std::string::npos)
      return false;
    out.Word = std::stoi(word);
    return out.Word < kWords;
  }
  return false;
}

}  // namespace

TFrameKind KindOf(const TFrame& frame) {
  const uint8_t command = frame[0] & 0x7F;
  if (command == kIdentify) return TFrameKind::Identify;
  const uint8_t sub = frame[2];
  if (sub == 0) return TFrameKind::Route;
  if (sub >= kSubWord0 && sub < kSubWord0 + kWords)
    return frame[3] == 0 && frame[4] == 0 && frame[5] == 0 && frame[6] == 0 ? TFrameKind::WordRead
                                                                            : TFrameKind::WordWrite;
  if (sub >= kSubWakeFirst && sub <= kSubWakeLast) return TFrameKind::Wake;
  if (sub == kSubFetch) return TFrameKind::Fetch;
  if (sub == kSubPass && frame[6] == kRequestLength) return TFrameKind::Request;
  if (sub == kSubPass && frame[6] == kRecordLength) return TFrameKind::Commit;
  return TFrameKind::Other;
}

bool Matches(const TFrameKinds& kinds, const TFrame& frame) {
  if (kinds.empty()) return true;
  const TFrameKind kind = KindOf(frame);
  for (const TFrameKindFilter& f : kinds)
    if (f.Kind == kind && (f.Word < 0 || f.Word == frame[2] - kSubWord0)) return true;
  return false;
}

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
