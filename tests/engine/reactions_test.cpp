// The front end's reaction to every notification, texts included.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/reactions.h"

namespace engine {

// Lets a failed comparison print the outputs readably. It must stand in engine itself, not in the
// unnamed namespace below, because GoogleTest finds it by argument-dependent lookup. The kind
// appears as its number.
std::ostream& operator<<(std::ostream& os, const TOutput& o) {
  return os << "{" << static_cast<int>(o.kind) << ",\"" << o.text << "\"," << o.value << "}";
}

namespace {

using K = TOutputKind;

// Expected outputs for a text that goes to all three places. Outputs are compared as a sequence,
// so report, status and info must come in this order.
std::vector<TOutput> Three(const std::string& text) {
  return {{K::Report, text}, {K::SetStatus, text}, {K::ShowInfo, text}};
}

// Every failure first ends the update and beeps; only the tail differs by code. Code 43 just shows
// its text, and 44 starts the update again instead of showing an info.
std::vector<TOutput> Failure(std::vector<TOutput> tail) {
  std::vector<TOutput> all{{K::EndUpdate, ""}, {K::Beep, ""}};
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// One notification and the full list of outputs it must cause; an empty list means that it is
// ignored, as for the codes 2, 24 and -1.
struct TCase {
  int32_t code;
  int32_t value;
  int32_t selected;  // SelectedImage while the notification is handled
  std::vector<TOutput> expected;
};

TEST(Reactions, OutputsOfEveryNotification) {
  firmware::TFirmwareCatalogue catalogue;
  // Image 0 takes its texts from this header: class 26117 gives TARVO-K4, 3 and 12 give V3.12, the
  // closing 3 and 7 give BL3.7. The built-in images 1 and 2 need no setup.
  catalogue.FileHeader = {26117, 3, 12, 11, 17, "x", 3, 7};
  // Names built-in image 1. Its minor version is padded to two digits, whereas a version note is
  // not: 260 = 1 * 256 + 4 reads "Version 1.4".
  const std::string done1 = "Update SD CARD V1.04 succesfully completed.";
  // Code 26 names the image in SelectedImage and ignores its value, while 27 names the image in
  // its value. Codes 14 and 15 print the value in hex with at least three digits: 773 is 305, 3 is
  // 003, 0x1FFF stays 1FFF. A class name is looked up by the low 16 bits, so 65536 + 26117 is
  // shown as 91653 but still named TARVO-K4. Failure values without a text of their own, such as
  // 30, share the one of 0.
  const TCase cases[] = {
      {0, 0, 1, {{K::Progress, "", 100}, {K::EndUpdate, ""}, Three(done1)[0], Three(done1)[1], Three(done1)[2]}},
      {0, 5, 0,
       {{K::Progress, "", 100},
        {K::EndUpdate, ""},
        {K::Report, "Update TARVO-K4 V3.12 succesfully completed."},
        {K::SetStatus, "Update TARVO-K4 V3.12 succesfully completed."},
        {K::ShowInfo, "Update TARVO-K4 V3.12 succesfully completed."}}},
      {1, 42, -1, {{K::Report, "Progress 42%"}, {K::Progress, "", 42}, {K::Title, "42%"}}},
      {1, 0, -1, {{K::Report, "Progress 0%"}, {K::Progress, "", 0}, {K::Title, "0%"}}},
      {11, 17, -1,
       {{K::Report, "Aborted because programming error at line 17 !"},
        {K::SetStatus, "Aborted because programming error at line 17 !"}}},
      {12, 3, -1, {{K::Report, "Aborted because conversion error at line  3 !"}}},
      {13, 9, -1,
       {{K::SetStatus, "Repeat update because communication error!"},
        {K::Report, "Repeat update because communication error!"},
        {K::RememberCancel, ""},
        {K::Pause, "", 1500},
        {K::StartUpdate, "", 9},
        {K::RestoreCancel, ""}}},
      {14, 773, -1, {{K::Report, "Wrong answer from SD controller [TX 305] !"}}},
      {14, 3, -1, {{K::Report, "Wrong answer from SD controller [TX 003] !"}}},
      {14, 1050, -1, {{K::Report, "Wrong answer from SD controller [TX 41A] !"}}},
      {15, 256, -1, {{K::Report, "Wrong answer from SD controller [RX 100] !"}}},
      {15, 0x1FFF, -1, {{K::Report, "Wrong answer from SD controller [RX 1FFF] !"}}},
      {20, 26117, -1, {{K::Report, "Class 26117 [TARVO-K4]"}}},
      {20, 0x10000 + 26117, -1, {{K::Report, "Class 91653 [TARVO-K4]"}}},
      {21, 260, -1, {{K::Report, "Version 1.4"}}},
      {21, 0x020A, -1, {{K::Report, "Version 2.10"}}},
      {22, 65535, -1, {{K::Report, "Platform 65535 [?]"}}},
      {22, 11, -1, {{K::Report, "Platform 11 [F5340 SD]"}}},
      {23, 12, -1, {{K::Report, "Print 12 [A7/A8 (TARVO-K8)]"}}},
      {25, 26122, -1, {{K::Report, "Update class 26122 [SD CARD]"}}},
      {26, 7, 1,
       {{K::Report, "Update SD CARD V1.04 BL2.0"}, {K::SetStatus, "Update SD CARD V1.04 BL2.0"}}},
      {26, 7, 2,
       {{K::Report, "Update SD CARD V2.10 BL2.1"}, {K::SetStatus, "Update SD CARD V2.10 BL2.1"}}},
      {27, 1, -1, {{K::Report, "Check SD CARD V1.04 BL2.0"}}},
      {27, 0, -1, {{K::Report, "Check TARVO-K4 V3.12 BL3.7"}}},
      {2, 1, -1, {}},
      {24, 1, -1, {}},
      {-1, 1, -1, {}},
      // Failures.
      {10, 0, -1, Failure(Three("Fatal Exception has occurred!"))},
      {10, 10, -1, Failure(Three("Aborted because serial port \"ttyUSB0 %s\" is not ready!"))},
      {10, 11, -1, Failure(Three("Aborted because error when reading/writing to serial port!"))},
      {10, 20, -1, Failure(Three("Process cancelled!"))},
      {10, 40, -1, Failure(Three("Aborted because no update is available for this TARVO!"))},
      {10, 41, -1, Failure(Three("Aborted because the TARVO is not ready!"))},
      {10, 42, -1, Failure(Three("Aborted because last line is wrong !"))},
      {10, 43, -1, Failure({{K::ShowInfo, "Aborted because conversion error!"}})},
      {10, 44, -1,
       Failure({{K::Report, "Repeat because programming error!"},
                {K::SetStatus, "Repeat because programming error!"},
                {K::StartUpdate, "", 0}})},
      {10, 47, -1, Failure(Three("There is no update available or the TARVO has another update ID!"))},
      {10, 48, -1, Failure(Three("Aborted because wrong answer from SD controller!"))},
      {10, 30, -1, Failure(Three("Fatal Exception has occurred!"))},
      {10, 12345, -1, Failure(Three("Fatal Exception has occurred!"))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << "/" << c.value);
    // The catalogue is shared by all cases, so the selection has to be set anew before each call.
    catalogue.SelectedImage = c.selected;
    // The port name contains "%s" on purpose: it must come out unchanged in the text of failure
    // 10, which shows that it is never used as a format string.
    EXPECT_EQ(ReactToNotification(c.code, c.value, {&catalogue, "ttyUSB0 %s"}), c.expected);
  }
}

// The text functions called directly: an empty port name keeps its quotes, and an unknown failure
// code, even a negative one, falls back to the fatal text.
TEST(Reactions, StartAndFailureTexts) {
  EXPECT_EQ(StartText("COM3"), "Start at serial port \"COM3\"");
  EXPECT_EQ(StartText(""), "Start at serial port \"\"");
  EXPECT_EQ(FailureText(10, "/dev/ttyACM0"), "Aborted because serial port \"/dev/ttyACM0\" is not ready!");
  EXPECT_EQ(FailureText(-3, "x"), "Fatal Exception has occurred!");
}

}  // namespace
}  // namespace engine
