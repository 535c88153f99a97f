#pragma once
// The windows' own texts and questions, and the states of the main window's
// controls in each phase.
#include <optional>
#include <string>

#include "engine/update_context.h"
#include "window/keys.h"

namespace window {

// A Yes/No question of the "Confirm" box.
struct TQuestion {
  std::string text;
  bool yesIsDefault = true;  // false: Return alone answers No
  friend bool operator==(const TQuestion&, const TQuestion&) = default;
};

// The close question during a run. No is the default: a stray Return must
// not abandon a write.
TQuestion CloseQuestion();

enum class TPhase { Idle, Running };

// What each control of the main window shows in a phase.
struct TControlStates {
  bool updateEnabled;
  bool closeVisible;
  bool cancelVisible;
  bool portEnabled;
  // The loaded file and the port must not change under a running worker.
  bool fileEnabled;
  bool fileVersionEnabled;
  bool loggerEnabled;
  bool busyCursor;
  // Where the keyboard goes as the phase begins (window/keys.h).
  TKeyRest rest = TKeyRest::PortBox;
  friend bool operator==(const TControlStates&, const TControlStates&) = default;
};

TControlStates ControlStates(TPhase phase);

// What a box shows beside its text.
enum class TBoxIcon { Information, Warning, Error };

// A message box: its text, what to do now (kept in sight), the details.
struct TBox {
  TBoxIcon icon = TBoxIcon::Information;
  std::string text;
  std::string advice;
  std::string details;
  friend bool operator==(const TBox&, const TBox&) = default;
};

// The menus' captions; '&' marks the letter that opens the menu or picks the
// item with Alt (the text itself is shown without it).
inline constexpr const char* kMenuInfo = "&Info";
inline constexpr const char* kMenuFirmware = "&Firmware";
inline constexpr const char* kMenuFileVersion = "File &version";
inline constexpr const char* kMenuLogger = "&Logger...";
inline constexpr const char* kMenuHelp = "&Help";
inline constexpr const char* kMenuAbout = "&About";

// What a firmware file must begin with; said where one is refused.
extern const char* const kHeaderFormat;

}  // namespace window
