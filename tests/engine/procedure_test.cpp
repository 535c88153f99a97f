// The SD-controller update against a model of the logger and its controller.
#include <gtest/gtest.h>

#include <initializer_list>

#include "firmware/catalogue.h"
#include "tests/engine/hex_lines.h"
#include "tests/engine/worker_rig.h"

namespace enginetest {
namespace {

// A successful run ends with the pair {0, kCmd}: the number the worker was created with comes back
// as the value of its last note.
constexpr int32_t kCmd = TWorkerRig::kCmd;

// Joins the parts in the order given. The tests compare whole note sequences, so the order of the
// parts is part of the expectation.
std::vector<TNote> Cat(std::initializer_list<std::vector<TNote>> parts) {
  std::vector<TNote> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Stands for a step that fails the same way on each of several tries. The count must not be
// negative, as the cast to size_t would turn it into a huge length.
std::vector<TNote> Repeat(TNote note, int times) { return std::vector<TNote>(static_cast<size_t>(times), note); }

// Notifications of the identification of the default model, with the given candidates.
std::vector<TNote> Identified(const TDeviceModel& m, int32_t platform, int32_t print,
                              std::initializer_list<int32_t> candidates) {
  // Class and version of the logger come from the model, but 26122 and 0x020A are written out. The
  // list therefore fits only models that keep those parts of the default identification;
  // ImageChoice changes just bytes 4 to 7.
  std::vector<TNote> notes{{20, m.deviceClass}, {21, m.deviceVersion}, {22, platform},
                           {23, print},         {25, 26122},         {21, 0x020A}};
  // One 27 note for each image tried, in the order of trying: 0 is the loaded file, 1 and 2 are
  // built-in images.
  for (int32_t c : candidates) notes.push_back({27, c});
  return notes;
}

// Two full records and the end record. Progress is index * 99 / records without the end line, so
// the second record gives 1 * 99 / 2 = 49, while the first gives 0, which is not posted. A whole
// run over these lines thus shows the single pair {1, 49}.
const std::vector<std::string> kTwoLines{DataLine(0x4400, 1), DataLine(0x4440, 2), kEofLine};

// Checks one run from all sides: the notes, the requests the controller saw, the bytes it stored,
// the pauses and the frames on the line.
TEST(Procedure, SuccessfulRunInOrder) {
  TWorkerRig rig;
  // Four full records, then two that are passed over: a short one and an extended address.
  LoadFile(rig, {DataLine(0x4400, 1), DataLine(0x4440, 2), DataLine(0x4480, 3), DataLine(0x44C0, 0, 16),
                 HexRecordLine(4, 0, {0x00, 0x01}), DataLine(0xF600, 4), kEofLine});
  const auto notes = rig.RunUpdate();

  EXPECT_EQ(notes, Cat({Identified(rig.model, 11, 17, {0}),
                        {{26, kCmd}, {1, 16}, {1, 33}, {1, 49}, {1, 66}, {1, 82}, {0, kCmd}}}));
  EXPECT_EQ(rig.context.Catalogue.SelectedImage.load(), 0);
  // 32 belongs to the identification, 49 begins programming and 50 ends it.
  EXPECT_EQ(rig.model.requests, (std::vector<uint8_t>{32, 49, 50}));
  ASSERT_EQ(rig.model.flash.size(), 4u);
  EXPECT_EQ(rig.model.commits, 4);
  // The controller holds exactly the data of the four full records.
  const uint16_t addresses[] = {0x4400, 0x4440, 0x4480, 0xF600};
  // Seeds pair up with the addresses by position. The extended address record leaves no trace in
  // the keys: the record after it is still stored under 0xF600.
  const int seeds[] = {1, 2, 3, 4};
  // The stored bytes are encoded as a HEX line again, so address, length and content are compared
  // in one go. A record that never arrived makes at() throw, which fails the test too.
  for (int i = 0; i < 4; ++i) {
    const auto& data = rig.model.flash.at(addresses[i]);
    EXPECT_EQ(HexRecordLine(0, addresses[i], {data.begin(), data.end()}), DataLine(addresses[i], seeds[i]));
  }
  EXPECT_EQ(rig.model.restarts, 1);
  // The procedure's own pauses; the 100 ms after each link reset drain the line (port waits).
  EXPECT_EQ(rig.clock.Pauses(), (std::vector<uint32_t>{2000, 500, 2000}));
  // The class 26117 route throughout; the last two frames restart the controller.
  const auto& frames = rig.line.frames;
  // Guards the fixed indexes below as well as size() - 2, which would wrap round on a short list.
  ASSERT_GT(frames.size(), 5u);
  EXPECT_EQ(frames[2], Command(1));
  // Frames 0 to 2 are sent before the route is settled, so the check starts at the fourth. On the
  // line the command byte carries the top bit: 2 | 0x80 = 0x82.
  for (size_t i = 3; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i][0], 0x82);
    EXPECT_EQ(frames[i][1], 200);
  }
  EXPECT_EQ(frames[frames.size() - 2], Command(2, 200, 1));
  EXPECT_EQ(frames[frames.size() - 1], Command(2, 200, 2));
  EXPECT_FALSE(rig.line.open);
}

// The class the logger reports decides how the controller is addressed: 26117 takes command 2 with
// parameter 200, the other three classes take command 5 with parameter 20.
TEST(Procedure, RouteFollowsTheDeviceClass) {
  struct {
    uint16_t deviceClass;
    uint8_t command, parameter;
  } cases[] = {{26117, 2, 200}, {26113, 5, 20}, {26118, 5, 20}, {26119, 5, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceClass);
    TWorkerRig rig;
    rig.model.deviceClass = c.deviceClass;
    LoadFile(rig, kTwoLines);
    const auto notes = rig.RunUpdate();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), (TNote{0, kCmd}));
    EXPECT_EQ(notes.front(), (TNote{20, c.deviceClass}));
    const auto& frames = rig.line.frames;
    EXPECT_EQ(frames.at(3), Command(c.command, c.parameter));  // the route check
    // No later frame may fall back to another route, the closing restart included.
    for (size_t i = 3; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i][0], c.command | 0x80);
      EXPECT_EQ(frames[i][1], c.parameter);
    }
  }
}

// Each failure with every notification before it.
TEST(Procedure, FailuresAndTheirNotifications) {
  TDeviceModel m;
  // Failures up to and including a bad identification stop after these two notes; platform, print
  // and candidates are reported only once the identification has been accepted.
  const std::vector<TNote> ident{{20, 26117}, {21, 0x0203}};
  const std::vector<TNote> chosen = Cat({Identified(m, 11, 17, {0}), {{26, kCmd}}});
  // Values of 14 (request) and 15 (fetch) are step * 256 + status: commit status 5 gives 3 * 256 +
  // 5 = 773, begin status 2 gives 514, end status 1 gives 1025. A record gets five tries, each
  // with up to five polls, so 25 poll answers of 2 use up all of them and end in 44. Four such
  // answers leave no note, because the fifth poll still succeeds.
  struct {
    const char* name;
    std::function<void(TWorkerRig&)> arrange;
    std::vector<TNote> expected;
    size_t frames = 0;  // checked when not 0
  } cases[] = {
      {"class without an update",
       [](TWorkerRig& r) { r.model.deviceClass = 26114; },
       {{20, 26114}, {21, 0x0203}, {10, 40}},
       3},
      {"route check 31 passes", [](TWorkerRig& r) { r.model.routeCheckByte0 = 31; },
       Cat({chosen, {{1, 49}, {0, kCmd}}})},
      {"route check 32: logger not ready",
       [](TWorkerRig& r) { r.model.routeCheckByte0 = 32; },
       Cat({ident, {{10, 41}}}),
       4},
      {"start request status", [](TWorkerRig& r) { r.model.startStatus = 3; }, Cat({ident, {{14, 3}, {10, 48}}})},
      {"identification fetch status", [](TWorkerRig& r) { r.model.identFetchStatus = 4; },
       Cat({ident, {{15, 4}, {10, 48}}})},
      {"identification without its magic", [](TWorkerRig& r) { r.model.ident[3] = 6; },
       Cat({ident, {{15, 256}, {10, 48}}})},
      {"begin programming status", [](TWorkerRig& r) { r.model.beginStatus = 2; },
       Cat({chosen, {{14, 514}, {10, 48}}})},
      {"line that does not decode",
       [](TWorkerRig& r) { r.context.Catalogue.FileLines[1][5] = 'x'; },
       Cat({chosen, {{12, 1}, {10, 43}}})},
      {"commit status 5 recovers", [](TWorkerRig& r) { r.model.commitStatuses = {5}; },
       Cat({chosen, {{14, 773}, {1, 49}, {0, kCmd}}})},
      {"commit status 5 five times", [](TWorkerRig& r) { r.model.commitStatuses = {5, 5, 5, 5, 5}; },
       Cat({chosen, Repeat({14, 773}, 5), {{10, 44}}})},
      {"polls recover at the fifth", [](TWorkerRig& r) { r.model.pollStatuses = {2, 2, 2, 2}; },
       Cat({chosen, {{1, 49}, {0, kCmd}}})},
      {"polls stay at 2", [](TWorkerRig& r) { r.model.pollStatuses = {2, 2, 2, 2, 2}; },
       Cat({chosen, {{15, 770}, {1, 49}, {0, kCmd}}})},
      {"polls stay at 2 on every try", [](TWorkerRig& r) { r.model.pollStatuses = std::deque<uint8_t>(25, 2); },
       Cat({chosen, Repeat({15, 770}, 5), {{10, 44}}})},
      {"read-back differs once", [](TWorkerRig& r) { r.model.corruptFetches = 1; },
       Cat({chosen, {{11, 0}, {1, 49}, {0, kCmd}}})},
      {"read-back differs five times", [](TWorkerRig& r) { r.model.corruptFetches = 5; },
       Cat({chosen, Repeat({11, 0}, 5), {{10, 44}}})},
      {"end request 1 twice", [](TWorkerRig& r) { r.model.endStatuses = {1, 1}; },
       Cat({chosen, {{1, 49}, {14, 1025}, {14, 1025}, {0, kCmd}}})},
      {"end request fails five times", [](TWorkerRig& r) { r.model.endStatuses = {1, 1, 1, 1, 1}; },
       Cat({chosen, {{1, 49}}, Repeat({14, 1025}, 5), {{10, 44}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    // Loading comes first because arrange may spoil a loaded line. LoadFile takes its lines by
    // value, so kTwoLines stays intact for the next case.
    LoadFile(rig, kTwoLines);
    c.arrange(rig);
    EXPECT_EQ(rig.RunUpdate(), c.expected);
    if (c.frames != 0) {
      EXPECT_EQ(rig.line.frames.size(), c.frames);
    }
    // The port has to be closed after failures just as after success.
    EXPECT_FALSE(rig.line.open);
  }
}

// Two refused end requests are followed by a third that succeeds. Only request 50 is sent again,
// the begin request 49 is not, and each attempt accounts for one pause of 500 ms between the two
// of 2000.
TEST(Procedure, EndRequestRetriesWaitAndThenRestart) {
  TWorkerRig rig;
  LoadFile(rig, kTwoLines);
  rig.model.endStatuses = {1, 1};
  rig.RunUpdate();
  EXPECT_EQ(rig.model.requests, (std::vector<uint8_t>{32, 49, 50, 50, 50}));
  EXPECT_EQ(rig.clock.Pauses(), (std::vector<uint32_t>{2000, 500, 500, 500, 2000}));
  EXPECT_EQ(rig.model.restarts, 1);
}

// A failed try writes the line's own record again, not what was read back.
TEST(Procedure, VerifyRetryRewritesTheOriginalRecord) {
  TWorkerRig rig;
  LoadFile(rig, kTwoLines);
  // Three spoiled read-backs stay below the limit of five tries. The first record is committed 3 +
  // 1 times and the second once, which makes the 5 commits below.
  rig.model.corruptFetches = 3;
  EXPECT_EQ(rig.RunUpdate().back(), (TNote{0, kCmd}));
  EXPECT_EQ(rig.model.commits, 5);
  const auto& data = rig.model.flash.at(0x4400);
  EXPECT_EQ(HexRecordLine(0, 0x4400, {data.begin(), data.end()}), kTwoLines[0]);
}

// An image fits when platform and print match and, if CheckClass is set, its class as well. With
// SelectedImage at 0 only the loaded file is tried; at -1 the built-in images are tried in turn up
// to the first that fits. If none fits, the run ends with 47 and SelectedImage is -1.
TEST(Procedure, ImageChoice) {
  struct {
    const char* name;
    uint16_t platform, print;
    bool loadFile;
    uint16_t fileClass, filePlatform;
    bool checkClass;
    std::vector<TNote> candidates;  // 27 notes, then 26 or 10/47
    int32_t selected;
  } cases[] = {
      {"platform 11 print 17", 11, 17, false, 0, 0, true, {{27, 1}, {27, 2}, {26, kCmd}}, 2},
      {"platform 3 print 3", 3, 3, false, 0, 0, true, {{27, 1}, {26, kCmd}}, 1},
      {"other pair", 3, 17, false, 0, 0, true, {{27, 1}, {27, 2}, {10, 47}}, -1},
      {"loaded file is the only candidate", 3, 3, true, 26122, 3, true, {{27, 0}, {26, kCmd}}, 0},
      {"loaded file that does not fit", 11, 17, true, 26122, 3, true, {{27, 0}, {10, 47}}, -1},
      {"class is compared", 3, 3, true, 26000, 3, true, {{27, 0}, {10, 47}}, -1},
      {"class is not compared", 3, 3, true, 26000, 3, false, {{27, 0}, {26, kCmd}}, 0},
      {"unnamed platform compares as 65535", 99, 3, true, 26122, 0xFFFF, true, {{27, 0}, {26, kCmd}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    // The identification holds platform and print with the high byte first, in bytes 4 to 7.
    rig.model.ident[4] = static_cast<uint8_t>(c.platform >> 8);
    rig.model.ident[5] = static_cast<uint8_t>(c.platform & 0xFF);
    rig.model.ident[6] = static_cast<uint8_t>(c.print >> 8);
    rig.model.ident[7] = static_cast<uint8_t>(c.print & 0xFF);
    rig.model.beginStatus = 1;  // stop once the image is chosen
    rig.context.Settings.CheckClass = c.checkClass;
    if (c.loadFile) {
      LoadFile(rig, kTwoLines);
      rig.context.Catalogue.FileHeader.tarvo_class = c.fileClass;
      rig.context.Catalogue.FileHeader.tarvo_platform = c.filePlatform;
      // The file's print is 3 in every case, so a case with a loaded file can fit only if its own
      // print is 3.
      rig.context.Catalogue.FileHeader.tarvo_print = 3;
    } else {
      rig.context.Catalogue.SelectedImage = -1;
    }
    // A platform without a name, here 99, is reported as 65535 and compared as that number too,
    // which is why the file with 0xFFFF fits.
    const uint16_t shownPlatform = c.platform == 99 ? 0xFFFF : c.platform;
    std::vector<TNote> expected = Identified(rig.model, shownPlatform, c.print, {});
    expected.insert(expected.end(), c.candidates.begin(), c.candidates.end());
    // Cases that find an image run on into the refused begin request: 2 * 256 + 1 = 513, then
    // failure 48.
    if (expected.back().code == 26) expected.insert(expected.end(), {{14, 513}, {10, 48}});
    EXPECT_EQ(rig.RunUpdate(), expected);
    EXPECT_EQ(rig.context.Catalogue.SelectedImage.load(), c.selected);
  }
}

// The last line is compared exactly, so lower case digits or a trailing blank already give 42. An
// end record with no data line before it is refused with the same code.
TEST(Procedure, LastLineMustBeTheEndRecord) {
  struct {
    const char* name;
    std::vector<std::string> lines;
    int32_t final;
  } cases[] = {
      {"upper case", {DataLine(0x4400, 1), ":00000001FF"}, 0},
      {"lower case", {DataLine(0x4400, 1), ":00000001ff"}, 42},
      {"trailing blank", {DataLine(0x4400, 1), ":00000001FF "}, 42},
      {"end record only", {":00000001FF"}, 42},
      {"no lines", {}, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    LoadFile(rig, c.lines);
    const auto notes = rig.RunUpdate();
    ASSERT_FALSE(notes.empty());
    const TNote final = c.final == 0 ? TNote{0, kCmd} : TNote{10, c.final};
    EXPECT_EQ(notes.back(), final);
    EXPECT_EQ(rig.context.Catalogue.SelectedImage.load(), 0);  // names the chosen image
  }
}

// A whole run with a built-in image.
TEST(Procedure, ProgramsBuiltInImageOne) {
  TWorkerRig rig;
  // Bytes 4 to 7 say platform 3 and print 3, the pair that built-in image 1 fits.
  rig.model.ident = {6, 0, 0, 5, 0, 3, 0, 3, 1, 4, 0, 0};
  rig.context.Catalogue.SelectedImage = -1;
  const auto notes = rig.RunUpdate();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), (TNote{0, kCmd}));
  EXPECT_EQ(rig.context.Catalogue.SelectedImage.load(), 1);
  EXPECT_EQ(rig.model.flash.size(), 227u);
  int posted = 0;
  int last = 0;
  for (const TNote& n : notes) {
    if (n.code != 1) continue;
    ++posted;
    // Starting from 0, the strict comparison also proves that neither 0 nor a repeated percentage
    // is posted.
    EXPECT_GT(n.value, last);
    last = n.value;
  }
  EXPECT_EQ(posted, 98);
  EXPECT_EQ(last, 226 * 99 / 227);
}

}  // namespace
}  // namespace enginetest
