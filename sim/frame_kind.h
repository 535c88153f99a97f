#pragma once
// What a received frame asks for, so that a fault can be aimed at one kind of
// command (the read-back of a record, the logger's identification, ...).
#include <string>
#include <vector>

#include "sim/frame_assembler.h"

namespace sim {

enum class TFrameKind { Identify, Route, Wake, Request, Commit, Fetch, WordWrite, WordRead, Other };

// A kind, and for the word kinds optionally one transfer word (0..16).
struct TFrameKindFilter {
  TFrameKind Kind = TFrameKind::Other;
  int Word = -1;  // -1: any word
};
// Empty: every frame.
using TFrameKinds = std::vector<TFrameKindFilter>;

// Command 1 identifies the logger; every other command is taken as routed to
// the controller (byte 2 the sub-command, bytes 3..6 its data). A word frame
// whose four data bytes are all zero is a read: the tool reads a word by
// storing zeros.
TFrameKind KindOf(const TFrame& frame);
bool Matches(const TFrameKinds& kinds, const TFrame& frame);
// The kind's name as --out-of-order-on takes it; "reset" for the link-reset
// frame (eight zeros).
const char* KindName(const TFrame& frame);

// "all", or a comma-separated list of identify, route, wake, request, commit,
// fetch, word-write, word-read, other; a word kind may name one word as
// "word-read:16". False for anything else.
bool ParseFrameKinds(const std::string& text, TFrameKinds& out);

}  // namespace sim
