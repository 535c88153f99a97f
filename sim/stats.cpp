/*
 * Turns the counters of a session and of its injected faults into text, one key=value line each.
 */
#include "sim/stats.h"

namespace sim {

std::string FormatStats(const TSimStats& s, const TFaultCounts& f) {
  std::string out;
  // The calls below append to one string, so their order is the order of the output.
  auto line = [&out](const char* key, uint64_t value) {
    out += key;
    out += '=';
    out += std::to_string(value);
    out += '\n';
  };
  line("frames_received", s.FramesReceived);
  line("replies_sent", s.RepliesSent);
  line("exchanges", s.Exchanges);
  line("link_resets", s.LinkResets);
  line("unanswered", s.Unanswered);
  line("bytes_received", s.BytesReceived);
  line("bytes_sent", s.BytesSent);
  line("ignored_while_busy", s.IgnoredWhileBusy);
  line("partials_dropped", s.PartialsDropped);
  line("controller_restarts", s.ControllerRestarts);
  line("programming_begun", s.ProgrammingBegun);
  // Both are 0 when no frame came, and equal after a single one.
  line("first_frame_us", s.FirstFrameUs);
  line("last_frame_us", s.LastFrameUs);
  // A new kind of fault needs its own line below; the total alone would not name it.
  line("faults_injected", f.Total());
  line("fault_drop", f.Drop);
  line("fault_corrupt", f.Corrupt);
  line("fault_truncate", f.Truncate);
  line("fault_late", f.Late);
  line("fault_out_of_order", f.OutOfOrder);
  line("fault_commit_fail", f.CommitFail);
  line("fault_verify_flip", f.VerifyFlip);
  line("fault_busy_poll", f.BusyPoll);
  line("fault_end_fail", f.EndFail);
  return out;
}

}  // namespace sim
