// The device model driven the way the update tool drives a logger.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

#include "engine/frame.h"
#include "sim/device_model.h"

namespace sim {
namespace {

using TRecord = std::array<uint8_t, 68>;

// Builds a record as the transfer words carry it: length 64, address high byte first, a zero byte,
// then 64 data bytes in steps of 7, so seed 3 gives 3, 10, 17 and so on, modulo 256. The 68 bytes
// make 17 words of 4.
TRecord MakeRecord(uint16_t address, uint8_t seed, bool zeroWords) {
  TRecord r{};
  r[0] = 64;
  r[1] = static_cast<uint8_t>(address >> 8);
  r[2] = static_cast<uint8_t>(address);
  r[3] = 0;
  for (int i = 0; i < 64; ++i) r[4 + i] = static_cast<uint8_t>(seed + i * 7);
  if (zeroWords) {
    // An all-zero word goes out as the same frame that ReadWord sends. Reading clears the word, so
    // zero is still what must end up stored.
    for (int i : {4, 5, 6, 7, 40, 41, 42, 43}) r[i] = 0;  // words 1 and 10
  }
  return r;
}

// Tests fill config_ and faultConfig_ first and then call Make. The helpers build on each other:
// Send seals one frame, Routed adds the class's route, Status returns the status byte, and Request
// and Program run whole exchanges.
class DeviceModelTest : public ::testing::Test {
 protected:
  // The injector comes first because the model is constructed with it. Loops over cases call Make
  // again for a fresh model; only what is passed as `kept` is carried in.
  void Make(TPersistent kept = {}) {
    faults_ = std::make_unique<TFaultInjector>(faultConfig_, 1);
    model_ = std::make_unique<TDeviceModel>(config_, *faults_, std::move(kept));
    // A class for which RouteFor gives nothing falls back to 2/200, so the helpers still have a
    // route to send on.
    route_ = RouteFor(config_.LoggerClass).value_or(TRoute{2, 200});
  }

  // Every reply the model gives must carry a correct CRC.
  std::optional<TFrame> Send(uint8_t command, uint8_t p1, uint8_t p2, uint8_t p3 = 0, uint8_t p4 = 0,
                             uint8_t p5 = 0, uint8_t p6 = 0) {
    // The top bit marks a command, so 1 goes out as 0x81. The final 0 is only a place for the CRC,
    // which Sealed fills in.
    const auto reply = model_->HandleFrame(Sealed({static_cast<uint8_t>(command | 0x80), p1, p2, p3, p4, p5, p6, 0}));
    if (reply) {
      EXPECT_EQ(engine::Crc8(reply->data(), 7), (*reply)[7]);
    }
    return reply;
  }
  // A missing reply is recorded as a failure but does not stop the test. The caller then gets an
  // all-zero frame, whose status byte looks like success, so the recorded failure is what counts.
  TFrame Routed(uint8_t sub, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0, uint8_t d3 = 0) {
    const auto reply = Send(route_.Command, route_.Parameter, sub, d0, d1, d2, d3);
    EXPECT_TRUE(reply.has_value()) << "sub-command " << int(sub);
    return reply.value_or(TFrame{});
  }
  // Sub-command 11 submits the first n bytes of the transfer words and 10 fetches n bytes into
  // them. The length travels in byte 6 of the frame and the status comes back in byte 1, with 0
  // for success.
  uint8_t Status(uint8_t sub, uint8_t n) { return Routed(sub, 0, 0, 0, n)[1]; }
  // The order 1, 3, 2 matters: 1 followed directly by 2 does not wake the controller, and after
  // programming has ended it is the restart sequence.
  void Wake() {
    Routed(1);
    Routed(3);
    Routed(2);
  }
  // A request is 5 bytes long: word 0 holds the header 1, 0, 0, 5 and the first byte of word 1
  // holds the value. The tests use 32 to identify, 49 to begin programming and 50 to end it.
  uint8_t Request(uint8_t value) {
    Routed(0x80, 1, 0, 0, 5);
    Routed(0x81, value, 0, 0, 0);
    return Status(11, 5);
  }
  // The reply carries the word inverted in bytes 3 to 6, so a cleared word arrives as four 0xFF
  // bytes. Reading also clears the word, so a second read after another frame gives zeros.
  std::array<uint8_t, 4> ReadWord(int i) {
    const TFrame r = Routed(static_cast<uint8_t>(0x80 + i));
    return {uint8_t(~r[3]), uint8_t(~r[4]), uint8_t(~r[5]), uint8_t(~r[6])};
  }
  // Needs an awake controller. The answer is 10 bytes, which takes three words; the last two of
  // the 12 bytes returned are not part of it.
  std::array<uint8_t, 12> Identification() {
    EXPECT_EQ(Request(32), 0);
    EXPECT_EQ(Status(10, 10), 0);
    std::array<uint8_t, 12> id{};
    for (int w = 0; w < 3; ++w) {
      const auto word = ReadWord(w);
      std::copy(word.begin(), word.end(), id.begin() + 4 * w);
    }
    return id;
  }
  // Fills words 0 to 16 (sub-commands 0x80 to 0x90). Nothing reaches the flash until Status(11,
  // 68) commits them.
  void WriteRecord(const TRecord& r) {
    for (int i = 0; i < 17; ++i) Routed(static_cast<uint8_t>(0x80 + i), r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
  }
  // Valid only after a successful Status(10, 68), which puts the stored record into the transfer
  // words.
  TRecord ReadBack() {
    TRecord r{};
    for (int i = 0; i < 17; ++i) {
      const auto word = ReadWord(i);
      std::copy(word.begin(), word.end(), r.begin() + 4 * i);
    }
    return r;
  }
  // Write, commit, poll until done (at most `polls`), read back.
  std::optional<TRecord> Program(const TRecord& r, int polls = 5) {
    WriteRecord(r);
    if (Status(11, 68) != 0) return std::nullopt;
    // Each poll is itself the fetch, so the first status 0 means the words are ready to read. A
    // refused commit or too many non-zero polls gives nullopt.
    for (int i = 0; i < polls; ++i)
      if (Status(10, 68) == 0) return ReadBack();
    return std::nullopt;
  }
  // The ASSERT leaves only this helper, not the calling test, which goes on after a failed begin.
  void StartProgramming() {
    Wake();
    Identification();
    ASSERT_EQ(Request(49), 0);
  }

  TDeviceConfig config_;
  TFaultConfig faultConfig_;
  // Declared before model_ so that it is destroyed after the model that was constructed with it.
  std::unique_ptr<TFaultInjector> faults_;
  std::unique_ptr<TDeviceModel> model_;
  TRoute route_{2, 200};
};

// 26117 is 0x6605, so bytes 2 and 3 must be 0x66 and 0x05; swapped bytes would give another class.
TEST_F(DeviceModelTest, IdentifyAnswersClassAndVersionHighByteFirst) {
  struct Case {
    uint16_t cls, version;
  };
  for (const Case c : {Case{26117, 0x0203}, Case{26113, 0x0110}, Case{26114, 0xFFFF}}) {
    config_.LoggerClass = c.cls;
    config_.LoggerVersion = c.version;
    Make();
    const auto reply = Send(1, 0, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0x81);
    EXPECT_EQ(engine::MakeWord((*reply)[2], (*reply)[3]), c.cls);
    EXPECT_EQ(engine::MakeWord((*reply)[4], (*reply)[5]), c.version);
  }
}

// Command and parameter must both match the class: 26117 answers on 2/200 but not on 2/20, the
// other answered classes use 5/20, and 26114 is silent on both routes tried.
TEST_F(DeviceModelTest, RouteCheckAndRoutedFramesFollowTheClass) {
  struct Case {
    uint16_t cls;
    uint8_t command, parameter;
    bool answered;
  };
  const Case cases[] = {
      {26117, 2, 200, true},  {26117, 5, 20, false}, {26117, 2, 20, false}, {26113, 5, 20, true},
      {26118, 5, 20, true},   {26119, 5, 20, true},  {26113, 2, 200, false}, {26119, 5, 200, false},
      {26114, 2, 200, false}, {26114, 5, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls << " " << int(c.command) << "/" << int(c.parameter));
    config_.LoggerClass = c.cls;
    Make();
    const auto check = Send(c.command, c.parameter, 0);
    ASSERT_EQ(check.has_value(), c.answered);
    if (check) {
      // A first byte below 32 means the route check passed; 32 or more means it failed, as the
      // not-ready test expects.
      EXPECT_LT((*check)[0], 32);
    }
    EXPECT_EQ(Send(c.command, c.parameter, 1).has_value(), c.answered);  // wake step 1
  }
}

TEST_F(DeviceModelTest, NotReadyFailsTheRouteCheckAndRoutesNothing) {
  config_.NotReady = true;
  Make();
  const auto check = Send(2, 200, 0);
  ASSERT_TRUE(check);
  EXPECT_GE((*check)[0], 32);
  EXPECT_FALSE(Send(2, 200, 1));
}

// Silence is the only sign of a bad frame. The CRC is altered first, then a data bit under the old
// CRC; the last frame has a correct CRC, so only the missing top bit can be why it is ignored.
TEST_F(DeviceModelTest, BrokenFramesGetNoAnswer) {
  Make();
  TFrame identify = Sealed({0x81, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(model_->HandleFrame(identify));
  TFrame wrongCrc = identify;
  wrongCrc[7] ^= 0x01;
  EXPECT_FALSE(model_->HandleFrame(wrongCrc));
  TFrame flippedBit = identify;
  flippedBit[3] ^= 0x10;
  EXPECT_FALSE(model_->HandleFrame(flippedBit));
  EXPECT_FALSE(model_->HandleFrame(TFrame{}));                            // link reset
  EXPECT_FALSE(model_->HandleFrame(Sealed({0x01, 0, 0, 0, 0, 0, 0, 0})));  // no command bit
}

// The 10 bytes are the magic 6, 0, 0, 5, then platform, print and version, each high byte first.
// BadMagic must spoil the magic alone, so the other three are checked in that case too.
TEST_F(DeviceModelTest, IdentificationAfterWake) {
  struct Case {
    uint16_t platform, print, version;
    bool badMagic;
  };
  for (const Case c : {Case{11, 17, 0x020A, false}, Case{3, 3, 0x0104, false}, Case{0x1234, 0xFFFF, 0, false},
                       Case{11, 17, 0x020A, true}}) {
    config_.Platform = c.platform;
    config_.Print = c.print;
    config_.ControllerVersion = c.version;
    config_.BadMagic = c.badMagic;
    Make();
    ASSERT_TRUE(Send(1, 0, 0));
    Wake();
    const auto id = Identification();
    const bool magic = id[0] == 6 && id[1] == 0 && id[2] == 0 && id[3] == 5;
    EXPECT_EQ(magic, !c.badMagic);
    EXPECT_EQ(engine::MakeWord(id[4], id[5]), c.platform);
    EXPECT_EQ(engine::MakeWord(id[6], id[7]), c.print);
    EXPECT_EQ(engine::MakeWord(id[8], id[9]), c.version);
  }
}

TEST_F(DeviceModelTest, ControllerRequestsNeedTheWakeSequence) {
  Make();
  EXPECT_NE(Request(32), 0);
  Routed(1);
  Routed(2);  // skipping step 2 does not wake it
  EXPECT_NE(Request(32), 0);
  Routed(1);
  Routed(3);
  Routed(2);
  EXPECT_EQ(Request(32), 0);
}

TEST_F(DeviceModelTest, MalformedRequestsAreRefused) {
  Make();
  Wake();
  EXPECT_NE(Request(77), 0);                      // unknown request
  // The controller is awake here, so these refusals come from the requests themselves and not from
  // a missing wake.
  EXPECT_NE(Request(50), 0);                      // end without begin
  EXPECT_NE(Status(10, 10), 0);                   // fetch with nothing asked
  EXPECT_NE(Status(11, 7), 0);                    // odd length
  // The header starts with 2 where Request sends 1; value and length are otherwise those of a
  // valid request.
  Routed(0x80, 2, 0, 0, 5);
  Routed(0x81, 32, 0, 0, 0);
  EXPECT_NE(Status(11, 5), 0);                    // not a request header
  WriteRecord(MakeRecord(0x4400, 1, false));
  EXPECT_NE(Status(11, 68), 0);                   // commit before begin
  EXPECT_NE(Routed(0x91)[1], 0);                  // no transfer word 17
  EXPECT_EQ(model_->Flash().WrittenBlocks().size(), 0u);
}

TEST_F(DeviceModelTest, RecordsRoundTripThroughTheFlash) {
  Make();
  StartProgramming();
  // The addresses include both ends of the flash: 0xFFC0 + 64 is exactly 0x10000. Address 0 is
  // written last, yet WrittenBlocks must list it first.
  const TRecord records[] = {MakeRecord(0x4400, 3, false), MakeRecord(0x4440, 9, true),
                             MakeRecord(0xFFC0, 200, false), MakeRecord(0x0000, 0, true)};
  for (const TRecord& r : records) {
    const auto back = Program(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    const uint16_t address = engine::MakeWord(r[1], r[2]);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(model_->Flash().At(address + i), r[4 + i]);
  }
  EXPECT_EQ(model_->Flash().WrittenBlocks(), (std::vector<uint32_t>{0x0000, 0x4400, 0x4440, 0xFFC0}));
}

// Three reasons to refuse: a non-zero fourth byte, data running past 64 KiB (0xFFF0 + 64 =
// 0x10030), and length 0. The fetch must fail too, so a refused record cannot be taken for a
// stored one.
TEST_F(DeviceModelTest, RecordsThatDoNotFitAreRefused) {
  Make();
  StartProgramming();
  TRecord extended = MakeRecord(0x4400, 1, false);
  extended[3] = 4;
  TRecord pastEnd = MakeRecord(0xFFF0, 1, false);
  TRecord empty = MakeRecord(0x4400, 1, false);
  empty[0] = 0;
  for (const TRecord& r : {extended, pastEnd, empty}) {
    WriteRecord(r);
    EXPECT_NE(Status(11, 68), 0);
    EXPECT_NE(Status(10, 68), 0);
  }
  EXPECT_TRUE(model_->Flash().WrittenBlocks().empty());
}

TEST_F(DeviceModelTest, ARepeatedWordFrameGetsTheSameReply) {
  // A lost reply makes the tool send the same frame again; reading a word
  // clears it, so the repeat must not report the cleared word.
  Make();
  StartProgramming();
  const TRecord r = MakeRecord(0x4400, 5, false);
  WriteRecord(r);
  ASSERT_EQ(Status(11, 68), 0);
  ASSERT_EQ(Status(10, 68), 0);
  const TFrame first = Routed(0x83);
  EXPECT_EQ(Routed(0x83), first);
  EXPECT_EQ(ReadWord(4), (std::array<uint8_t, 4>{r[16], r[17], r[18], r[19]}));
  // A different frame in between ends the repeat: now the word reads as cleared.
  EXPECT_EQ(ReadWord(3), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

// The busy count starts afresh with each commit: 3 polls for each of 2 records gives the 6
// counted.
TEST_F(DeviceModelTest, BusyPollsComeFirstAfterEveryCommit) {
  config_.BusyPolls = 3;
  Make();
  StartProgramming();
  for (uint16_t address : {uint16_t{0x4400}, uint16_t{0x4440}}) {
    WriteRecord(MakeRecord(address, 1, false));
    ASSERT_EQ(Status(11, 68), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(10, 68), status::kBusy);
    EXPECT_EQ(Status(10, 68), 0);
  }
  EXPECT_EQ(faults_->Counts().BusyPoll, 6u);
}

TEST_F(DeviceModelTest, CommitFailureWritesNothing) {
  faultConfig_.CommitFail = 1;
  Make();
  StartProgramming();
  WriteRecord(MakeRecord(0x4400, 1, false));
  EXPECT_NE(Status(11, 68), 0);
  EXPECT_NE(Status(10, 68), 0);
  EXPECT_TRUE(model_->Flash().WrittenBlocks().empty());
  EXPECT_EQ(faults_->Counts().CommitFail, 1u);
}

// The flip must fall in the 64 data bytes, so the comparison counts differing bits over all 68
// bytes and then checks the header alone.
TEST_F(DeviceModelTest, VerifyFlipChangesOneBitOfTheStoredRecord) {
  faultConfig_.VerifyFlip = 1;
  Make();
  StartProgramming();
  const TRecord r = MakeRecord(0x4400, 1, true);
  const auto back = Program(r);
  ASSERT_TRUE(back);
  int differingBits = 0;
  for (size_t i = 0; i < r.size(); ++i) differingBits += __builtin_popcount(r[i] ^ (*back)[i]);
  EXPECT_EQ(differingBits, 1);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*back)[i], r[i]);  // the header is not flash data
}

// The first two end requests return 1 and the third succeeds. Only then do 1 and 2, without the 3
// of a wake, count as a restart.
TEST_F(DeviceModelTest, EndFailuresThenRestart) {
  config_.EndFailures = 2;
  Make();
  StartProgramming();
  ASSERT_TRUE(Program(MakeRecord(0x4400, 1, false)));
  EXPECT_EQ(Request(50), 1);
  EXPECT_EQ(Request(50), 1);
  EXPECT_EQ(Request(50), 0);
  EXPECT_EQ(Request(50), 0);  // a repeat after a lost reply
  EXPECT_EQ(model_->ControllerRestarts(), 0u);
  Routed(1);
  Routed(2);
  EXPECT_EQ(model_->ControllerRestarts(), 1u);
  Routed(2);  // the repeat of the last restart frame counts nothing
  EXPECT_EQ(model_->ControllerRestarts(), 1u);
  EXPECT_NE(Request(32), 0);  // restarted: asleep until woken again
}

// The restart frames are sent twice, once before any programming and once after a begin without an
// end; neither may count.
TEST_F(DeviceModelTest, OnlyARestartAfterProgrammingCounts) {
  Make();
  Routed(1);
  Routed(2);
  Wake();
  Identification();
  ASSERT_EQ(Request(49), 0);
  Routed(1);
  Routed(2);  // programming not ended
  EXPECT_EQ(model_->ControllerRestarts(), 0u);
}

TEST_F(DeviceModelTest, IdentifyClearsTheTransferWords) {
  Make();
  Routed(0x85, 1, 2, 3, 4);
  ASSERT_TRUE(Send(1, 0, 0));
  EXPECT_EQ(ReadWord(5), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(DeviceModelTest, BeginProgrammingErasesTheFlashTheControllerStillReportsItsVersion) {
  // A logger that already runs its firmware: an interrupted rewrite of the
  // same image must leave a flash that differs from it.
  TPersistent kept;
  const TRecord old = MakeRecord(0x4400, 9, false);
  // Skips the 4 header bytes, since the flash holds only the data.
  kept.Flash.Write(0x4400, &old[4], 64);
  Make(std::move(kept));
  StartProgramming();
  EXPECT_TRUE(model_->Flash().WrittenBlocks().empty());
  EXPECT_EQ(model_->Flash().At(0x4400), 0xFF);
  EXPECT_EQ(model_->Kept().Phase, TPhase::Programming);
  const auto id = Identification();
  EXPECT_EQ(engine::MakeWord(id[8], id[9]), config_.ControllerVersion);
}

TEST_F(DeviceModelTest, PowerLossDuringACommitWritesPartOfTheRecordAndPowerUpKeepsIt) {
  struct Case {
    const char* name;
    uint32_t roll;
    size_t written;  // bytes of the record that reach the flash
  };
  // The rolls match a remainder by 65, which covers every count from 0 to 64 bytes: 65 gives 0, 10
  // gives 10 and 64 gives 64.
  for (const Case c : {Case{"nothing", 65, 0}, Case{"a part", 10, 10}, Case{"all", 64, 64}}) {
    SCOPED_TRACE(c.name);
    Make();
    StartProgramming();
    const TRecord r = MakeRecord(0x0040, 3, false);
    WriteRecord(r);
    // This is the frame Status(11, 68) would send, built by hand because it goes to
    // LosePowerDuring instead of HandleFrame.
    model_->LosePowerDuring(Sealed({static_cast<uint8_t>(route_.Command | 0x80), route_.Parameter, 11, 0, 0, 0, 68, 0}),
                            c.roll);
    model_->PowerUp();
    EXPECT_EQ(model_->Kept().Phase, TPhase::Programming) << "an incomplete firmware keeps the bootloader";
    EXPECT_EQ(model_->Flash().WrittenBlocks().size(), c.written ? 1u : 0u);
    for (size_t i = 0; i < 64; ++i)
      ASSERT_EQ(model_->Flash().At(0x0040 + static_cast<uint32_t>(i)), i < c.written ? r[4 + i] : 0xFF) << i;
    EXPECT_EQ(Status(11, 68), status::kAsleep) << "powered up asleep";
    Wake();
    // No new begin request is sent: the programming phase survived the power loss, and only the
    // wake had to be repeated.
    EXPECT_EQ(Program(MakeRecord(0x0080, 5, false)).has_value(), true) << "still programming after the wake";
  }
}

// Once the end request has succeeded, a power-up does the work of the restart frames: the phase
// becomes idle and the written block stays.
TEST_F(DeviceModelTest, PowerUpAfterTheEndBootsTheNewFirmware) {
  Make();
  StartProgramming();
  ASSERT_TRUE(Program(MakeRecord(0x0000, 1, false)));
  ASSERT_EQ(Request(50), 0);
  model_->PowerUp();  // power lost before the restart frames
  EXPECT_EQ(model_->Kept().Phase, TPhase::Idle);
  EXPECT_EQ(model_->Flash().WrittenBlocks().size(), 1u);
}

}  // namespace
}  // namespace sim
