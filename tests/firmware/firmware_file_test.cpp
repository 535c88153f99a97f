/*
 * Runs the two file-level readers on fixture files. LoadFirmwareFile fills a header and the list
 * of remaining lines and reports failure by returning false, while ReadFirmwareFileHeader fills
 * the header alone and throws. Output arguments are filled with old values before the calls under
 * test, so the checks can tell what was written, cleared or left alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "tests/firmware/headers.h"

namespace firmware {
namespace {

// The slash is joined to the macro at compile time, so the build must define FIRMWARE_FIXTURES_DIR
// as a string literal.
const std::string kDir = FIRMWARE_FIXTURES_DIR "/";
using fixtures::kBefore;
using fixtures::kImage2;
using fixtures::With;
// Six data bytes at 0x4400; the next record starts at 0x4406, directly behind them.
const std::string kRec1 = ":0644000031400044B2400F";
const std::string kRec2 = ":04440600805A5C017B";
const std::string kEnd = ":00000001FF";

TEST(LoadFirmwareFile, SplitsLinesAndDropsEveryLineWithEquals) {
  const struct {
    const char* file;
    TBl3FileHeader header;
    std::vector<std::string> lines;
  } cases[] = {
      {"crlf.fw", kImage2, {kRec1, kRec2, kEnd}},
      {"lone_cr.fw", kImage2, {kRec1, kRec2, kEnd}},
      {"mixed_breaks.fw", kImage2, {kRec1, kRec2, kEnd}},
      {"no_final_break.fw", kImage2, {kRec1, kRec2, kEnd}},
      // An empty line inside stays in place; two breaks at the end leave one empty entry.
      {"empty_lines_kept.fw", kImage2, {kRec1, "", kRec2, kEnd, ""}},
      {"equals_dropped.fw", kImage2, {kRec1, kRec2, kEnd}},
      // A header line without "=" on line 1 or 8 passes the header and stays as a line.
      {"hex_on_line8.fw", With(kImage2, [](TBl3FileHeader& h) { h.tarvo_date.clear(); }),
       {kRec1, kRec2, kEnd}},
      {"no_equals_line1.fw", With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; }),
       {"bootloader 2", kRec1, kRec2, kEnd}},
      {"bom.fw", With(kImage2, [](TBl3FileHeader& h) { h.tarvo_bl = 0xFFFF; }),
       {kRec1, kRec2, kEnd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBl3FileHeader header = kBefore;
    // The old entry must vanish: the loader replaces the list and does not append to it.
    std::vector<std::string> lines{"stale"};
    EXPECT_TRUE(LoadFirmwareFile(kDir + c.file, header, lines));
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(lines, c.lines);
  }
}

// The "=" rule drops header lines as it should, and a damaged record unseen:
// the first line past the header it drops is named, in the file's counting.
TEST(LoadFirmwareFile, NamesTheFirstLinePastTheHeaderThatTheEqualsRuleDrops) {
  const struct {
    const char* file;
    size_t number;  // 0: none
    const char* text;
  } cases[] = {
      {"equals_dropped.fw", 10, "note=not a record"},
      {"crlf.fw", 0, ""},
      {"hex_on_line8.fw", 0, ""},
      // A header cut short: a damaged record in the date's place.
      {"record_with_equals_on_line8.fw", 8, ":06440000314=0044B2400F"},
      {"empty_lines_kept.fw", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBl3FileHeader header = kBefore;
    std::vector<std::string> lines;
    // Starts with a value so that a file without such a line must reset it; an untouched argument
    // would fail the has_value check below.
    std::optional<TDroppedLine> dropped = TDroppedLine{99, "stale"};
    EXPECT_TRUE(LoadFirmwareFile(kDir + c.file, header, lines, nullptr, &dropped));
    ASSERT_EQ(dropped.has_value(), c.number != 0);
    if (dropped) {
      EXPECT_EQ(dropped->number, c.number);
      EXPECT_EQ(dropped->text, c.text);
    }
  }
}

TEST(LoadFirmwareFile, HeaderFailureIsSilentAndKeepsTheFieldsReadSoFar) {
  TBl3FileHeader header = kBefore;
  std::vector<std::string> lines{"stale"};
  EXPECT_FALSE(LoadFirmwareFile(kDir + "header_fails_line3.fw", header, lines));
  // Fields are stored as their lines are read, so the bootloader value goes from 6 to 3 although
  // the load as a whole fails. Callers must not take the header as unchanged after false.
  EXPECT_EQ(header, With(kBefore, [](TBl3FileHeader& h) {
              h.tarvo_bl = 3;
              h.tarvo_bl_ver = 7;
            }));
  // The list is emptied on failure too, so lines of an earlier file cannot be mistaken for this
  // one's.
  EXPECT_TRUE(lines.empty());
}

TEST(LoadFirmwareFile, MissingFileOrFolderGivesFalse) {
  for (const std::string& path : {kDir + "does_not_exist.fw", kDir + "images"}) {
    TBl3FileHeader header = kBefore;
    std::vector<std::string> lines{"stale"};
    EXPECT_FALSE(LoadFirmwareFile(path, header, lines)) << path;
    EXPECT_EQ(header, kBefore) << path;
    EXPECT_TRUE(lines.empty()) << path;
  }
}

TEST(ReadFirmwareFileHeader, ReadsOnlyTheHeader) {
  TBl3FileHeader header = kBefore;
  ReadFirmwareFileHeader(kDir + "crlf.fw", header);
  EXPECT_EQ(header, kImage2);
}

TEST(ReadFirmwareFileHeader, FailuresReachTheCaller) {
  TBl3FileHeader header = kBefore;
  // A try block is used because the message is compared as well as the type.
  try {
    ReadFirmwareFileHeader(kDir + "header_fails_line3.fw", header);
    // Without this line a read that throws nothing would skip the handler and go unnoticed here.
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    // The quotes enclose the text that failed to convert; here that text is empty.
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  EXPECT_EQ(header.tarvo_bl, 3);
  EXPECT_EQ(header.tarvo_bl_ver, 7);
  EXPECT_EQ(header.tarvo_class, kBefore.tarvo_class);

  for (const std::string& path : {kDir + "does_not_exist.fw", kDir + "images"}) {
    // Reset for each path, since the failed read above has already changed the record.
    header = kBefore;
    EXPECT_THROW(ReadFirmwareFileHeader(path, header), EInOutError) << path;
    EXPECT_EQ(header, kBefore) << path;
  }
}

}  // namespace
}  // namespace firmware
