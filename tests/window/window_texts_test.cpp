// The window logic's tables: control states, questions, the port box's
// rules, the internal-mode switch, the report's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "window/options.h"
#include "window/port_box.h"
#include "window/report_log.h"
#include "window/texts.h"

namespace window {
namespace {

TEST(WindowTexts, ControlStatesPerPhase) {
  const TControlStates idle = ControlStates(TPhase::Idle);
  const TControlStates running = ControlStates(TPhase::Running);
  // Update, Close, Cancel, port box, File, File version, Logger, busy cursor.
  EXPECT_EQ(idle, (TControlStates{true, true, false, true, true, true, true, false, TKeyRest::PortBox}));
  EXPECT_EQ(running, (TControlStates{false, false, true, false, false, false, false, true, TKeyRest::Window}));
}

TEST(WindowTexts, CloseQuestionHasNoAsDefault) {
  // Abandoning a write is never the default.
  EXPECT_EQ(CloseQuestion(), (TQuestion{"The update is not finished!\nDo you really close the program ?", false}));
}

// Every menu opens from the keyboard, each item by a letter of its own in its
// menu; the captions read as before.
TEST(WindowTexts, MenuCaptionsKeepTheirTextAndHaveMnemonics) {
  const auto shown = [](std::string caption) {
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    return caption;
  };
  const auto letter = [](const std::string& caption) {
    const size_t at = caption.find('&');
    EXPECT_NE(at, std::string::npos) << caption;
    EXPECT_EQ(caption.find('&', at + 1), std::string::npos) << caption;
    return at == std::string::npos || at + 1 >= caption.size()
               ? '\0'
               : static_cast<char>(std::tolower(static_cast<unsigned char>(caption[at + 1])));
  };
  const struct {
    std::vector<const char*> captions;
    std::vector<std::string> texts;
  } menus[] = {
      {{kMenuInfo, kMenuHelp}, {"Info", "Help"}},
      {{kMenuFirmware, kMenuFileVersion, kMenuLogger}, {"Firmware", "File version", "Logger..."}},
      {{kMenuAbout}, {"About"}},
  };
  for (const auto& menu : menus) {
    std::set<char> letters;
    for (size_t i = 0; i < menu.captions.size(); ++i) {
      EXPECT_EQ(shown(menu.captions[i]), menu.texts[i]);
      EXPECT_TRUE(letters.insert(letter(menu.captions[i])).second) << menu.captions[i];
    }
  }
}

TEST(WindowTexts, OptionsGiveTheModes) {
  struct TCase {
    std::vector<std::string> args;
    bool internal;
    int level;
    bool checkClass;
    bool clears;
  } cases[] = {
      {{}, false, 0, true, false},
      {{"f:+"}, false, 0, true, false},
      {{}, true, 1, true, false},
      {{"F:+"}, true, 2, true, false},
      {{"f:-"}, true, 1, true, false},
      {{"cc:-", "MF:+"}, false, 0, false, true},
      {{"cc:"}, false, 0, true, false},  // a bare key carries no value
  };
  for (const TCase& c : cases) {
    const engine::TSettings s = ReadSettings(c.args, c.internal);
    EXPECT_EQ(s.InternalLevel, c.level);
    EXPECT_EQ(s.CheckClass, c.checkClass);
    EXPECT_EQ(s.ClearsMeasurements, c.clears);
  }
}

TEST(WindowTexts, InternalSwitchIsTheNumber9058) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"9058", true}, {" 9058 ", true}, {"+9058", true}, {"9059", false},
      {"90580", false},      {"", false},    {"9058x", false}, {"0x2362", false},
  };
  for (const auto& [value, internal] : cases) EXPECT_EQ(IsInternalValue(value), internal) << value.value_or("(none)");
}

TEST(WindowPortBox, OnlyPortDevicesArrivingOrGoingRefill) {
  const std::tuple<uint32_t, uint32_t, bool> cases[] = {
      {kDeviceArrival, kDeviceTypePort, true}, {kDeviceRemoveComplete, kDeviceTypePort, true},
      {kDeviceArrival, 2, false},  // a volume (USB stick)
      {0x8001, kDeviceTypePort, false},  // query remove
      {0x0007, 0, false},                // node change
  };
  for (const auto& [event, type, change] : cases) EXPECT_EQ(IsPortChange(event, type), change) << event << " " << type;
}

TEST(WindowPortBox, RefillKeepsTheTextAndOpensTheListOnlyWhenFree) {
  struct TCase {
    bool active, running, free, open;
    bool close, reopen;
  } cases[] = {
      {true, false, true, false, false, true},
      {true, false, true, true, true, true},      // open: closed and opened with the new list
      {false, false, true, false, false, false},  // another program is active
      {true, true, true, false, false, false},    // a run is under way
      {true, false, false, false, false, false},  // a question is open over the window
  };
  for (const TCase& c : cases) {
    TPortRefresh at;
    at.applicationActive = c.active;
    at.running = c.running;
    at.windowFree = c.free;
    const TPortBoxRefresh r = RefreshPortBox({"COM7", "COM9"}, "COM3 (gone)", at, c.open);
    EXPECT_EQ(r.items, (std::vector<std::string>{"COM7", "COM9"}));
    EXPECT_EQ(r.text, "COM3 (gone)");
    EXPECT_EQ(r.closeDropDown, c.close);
    EXPECT_EQ(r.openDropDown, c.reopen);
  }
}

TEST(WindowReport, LinesAreStampedAndSavedWithTheirHeader) {
  EXPECT_EQ(ReportLine({14, 5, 9}, "Start"), "14-05-09 -> Start");
  EXPECT_EQ(ReportLine({0, 0, 0}, ""), "00-00-00 -> ");
  TReportLog log;
  log.Add({1, 2, 3}, "a");
  log.Add({1, 2, 4}, "b");
  EXPECT_EQ(ReportFileText({"head"}, log.Lines()), "head\n\n01-02-03 -> a\n01-02-04 -> b\n");
  EXPECT_EQ(ReportFileText({}, {}), "");
  log.Clear();
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace window
