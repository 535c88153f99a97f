#pragma once
// One update session of one logger, whatever face serves it: from the first
// start to its end, with every automatic restart. It decides what each
// notification of the worker means (the engine's reactions with the restart
// policy applied), fills the run result, and says when the session is over.
// The face only executes the outputs it is given: the window with widgets,
// the command line with report lines.
//
// Not thread-safe: one face thread calls it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/reactions.h"
#include "engine/update_context.h"
#include "session/result_collector.h"
#include "session/run_result.h"

namespace session {

struct TSessionOptions {
  int maxRestarts = -1;        // automatic restarts before giving up; -1: no limit
  bool identifyOnly = false;   // the worker only identifies: its done is no update
  std::string imageFile;       // the path of the firmware file loaded as image 0, if any
  bool skipCurrent = false;    // the worker leaves a controller at the image's version alone
  // Where the run's entry is written before its controller is changed (the
  // face appends its end there); empty: the run is not recorded.
  std::string historyPath{};
  // The logger's last recorded run left its firmware incomplete: until this
  // session completes programming, its outcome says so.
  bool previousIncomplete = false;
  // Fills the run's own facts (id, station, tags, the logger's key) before
  // anything is recorded.
  std::function<void(TRunResult&)> stamp{};
};

// What the face does with one notification.
struct TStep {
  std::vector<engine::TOutput> outputs;  // in order
  bool ended = false;                    // the session is over; Result() is final
};

// The outcome of a session that left a current controller alone.
inline constexpr const char* kUpToDateText = "up to date";

class TSession {
 public:
  // `context` outlives the session. Starting a session clears the advice of
  // an earlier one: the controller is only known to be mid-write once this
  // session's begin-programming request is accepted.
  TSession(engine::TUpdateContext& context, std::string port, TSessionOptions options = {});

  // The steps for one notification. `portError` is the worker's cause of a
  // port failure (read once the final notification has arrived).
  TStep Handle(int32_t code, int32_t value, const std::string& portError);

  // The face ends the session without a final notification acted on (the
  // program closes): recorded as cancelled unless it has already ended.
  // Returns true when this call ended it.
  bool Abandon();

  bool Ended() const { return ended_; }
  int Restarts() const { return restarts_; }
  const TRunResult& Result() const { return result_; }
  const std::string& Port() const { return port_; }

 private:
  void End(int exitStatus, const std::string& text);
  // Writes the run's entry before the worker's begin-programming request and
  // lets the worker go on, or refuses it when the entry cannot be written.
  void RecordProgrammingBegins();

  engine::TUpdateContext& context_;
  std::string port_;
  TSessionOptions options_;
  TRunResult result_;
  TResultCollector collector_;
  int restarts_ = 0;
  bool ended_ = false;
  bool begunRecorded_ = false;
  std::string recordError_;  // why the entry could not be written
};

}  // namespace session
