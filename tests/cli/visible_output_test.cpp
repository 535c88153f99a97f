// Text from a device, a file or the history reaches a person with its
// control characters made visible, on every human output; --json keeps it
// as it is (JSON escapes itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/history_show.h"
#include "cli/session_names.h"
#include "cli/history_table.h"
#include "cli/multi_output.h"
#include "cli/station.h"

namespace {

namespace fs = std::filesystem;

// What a hostile adapter or a planted history line carries.
const std::string kSerial = "S1\x1b[8m\rHIDDEN";
const std::string kPort = "/tmp/a\nb\x07";

bool HasControl(const std::string& text, bool newlinesAllowed) {
  for (const char c : text) {
    // Through unsigned char, since a plain char may be signed and UTF-8 bytes from 0x80 on would
    // then be negative and count as control characters.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && !(newlinesAllowed && c == '\n')) || u == 0x7f) return true;
  }
  return false;
}

cli::TRunResult Hostile() {
  cli::TRunResult r;
  r.port = kPort;
  r.usb = cli::TUsbIdentity{"0403", "6001", "\x1b]0;vendor\x07", "model", kSerial};
  r.loggerName = "TARVO";
  r.exitStatus = 10;
  r.resultText = "Aborted";
  return r;
}

std::string FileText(std::FILE* f) {
  // The stream was written last, and C requires a flush or a repositioning before it is read;
  // reading starts again at the beginning.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  // The result stays an int until it was compared, so that a byte FF is not taken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(VisibleOutput, EveryHumanOutputShowsControlCharacters) {
  const cli::TRunResult r = Hostile();
  // The last field is the visible form expected somewhere in the text: a backslash, x and two
  // capital hex digits, so ESC reads \x1B and the newline in the port \x0A.
  const struct {
    const char* name;
    std::string text;
    std::string shows;
  } cases[] = {
      {"station result line", cli::ResultLine(r), "#S1\\x1B[8m\\x0DHIDDEN"},
      {"summary table", [&] {
         std::FILE* f = std::tmpfile();
         cli::PrintSummary({r, r}, f);
         const std::string t = FileText(f);
         std::fclose(f);
         return t;
       }(),
       "/tmp/a\\x0Ab\\x07"},
      {"multi-port report lines", [&] {
         std::FILE* f = std::tmpfile();
         {
           // The same file is passed twice, so text written through either argument is checked.
           // The block closes and destroys the output before the file is read.
           cli::TMultiOutput out(f, nullptr, f, false);
           cli::IRunnerOutput& port = out.AddPort(kPort);
           port.Report("Serial " + kSerial);
           out.Note(kPort, "warning: " + kSerial);
           out.Finished(port, r);
           out.Close();
         }
         const std::string t = FileText(f);
         std::fclose(f);
         return t;
       }(),
       "/tmp/a\\x0Ab\\x07: "},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(HasControl(c.text, true)) << c.name << ": " << c.text;
    EXPECT_NE(c.text.find(c.shows), std::string::npos) << c.name << ": " << c.text;
  }
  // The summary is one row per run under its heading: a newline in a port breaks no row.
  std::FILE* f = std::tmpfile();
  cli::PrintSummary({r, r}, f);
  const std::string table = FileText(f);
  std::fclose(f);
  // One heading and two runs; raw newlines from the two ports would bring it to 5.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
}

class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sdcard-history-read-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/history.jsonl";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
  // file before the test reads it.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  static std::string Entry(int run) { return R"({"port":"/dev/ttyUSB0","run":)" + std::to_string(run) + "}"; }

  std::string dir_, path_;
};

// --history as a table shows a planted line's escapes; --json passes them on as JSON escapes.
TEST_F(HistoryFile, TableShowsEscapesJsonKeepsThem) {
  Write(R"({"port":"\u001b[2J/dev/x","resultText":"done\u0007","logger":{"name":")" + std::string(300, 'L') +
        "\"}}\n");
  std::ostringstream table, json, err;
  ASSERT_EQ(cli::PrintHistory(path_, 0, false, table, err), 0);
  EXPECT_FALSE(HasControl(table.str(), true)) << table.str();
  EXPECT_NE(table.str().find("\\x1B[2J/dev/x"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("done\\x07"), std::string::npos) << table.str();
  // A huge value is cut, not padded out to: every line stays short.
  std::istringstream lines(table.str());
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 7 * (cli::kMaxHistoryCell + 2)) << line;
  // Three characters of the cell are given to the dots, so a cut value is exactly kMaxHistoryCell
  // long.
  EXPECT_NE(table.str().find(std::string(cli::kMaxHistoryCell - 3, 'L') + "..."), std::string::npos);
  ASSERT_EQ(cli::PrintHistory(path_, 0, true, json, err), 0);
  const auto parsed = nlohmann::json::parse(json.str());
  EXPECT_EQ(parsed.at(0).at("port"), "\x1b[2J/dev/x");
}

// The last N entries found from the end of the file, whatever lies between them.
TEST_F(HistoryFile, ReadsTheLastEntriesFromTheEnd) {
  // The padding alone fills the limit and the JSON around it adds 10 bytes, so the line is over
  // it.
  const std::string overlong = R"({"pad":")" + std::string(cli::kMaxHistoryLineBytes, 'x') + "\"}";
  std::string many;
  // A line takes a little over 530 bytes, about 160 kB for the 300 together; the trailing spaces
  // are valid in JSON.
  for (int run = 0; run < 300; ++run) many += Entry(run) + std::string(500, ' ') + "\n";  // spans blocks
  // The search goes from the end but entries arrive oldest first: of 0 to 4 the last 3 come as 2,
  // 3, 4. A last of 0 asks for the whole history. Lines that are no JSON object count as skipped,
  // overlong ones as tooLong, empty ones as neither, and none of them uses up the number asked
  // for.
  const struct {
    const char* name;
    std::string text;
    size_t last;
    std::vector<int> runs;
    size_t skipped, tooLong;
  } cases[] = {
      {"last 3 of 5", Entry(0) + "\n" + Entry(1) + "\n" + Entry(2) + "\n" + Entry(3) + "\n" + Entry(4) + "\n", 3,
       {2, 3, 4}, 0, 0},
      {"all", Entry(0) + "\n" + Entry(1) + "\n", 0, {0, 1}, 0, 0},
      {"more asked than there are", Entry(0) + "\n", 5, {0}, 0, 0},
      {"empty file", "", 5, {}, 0, 0},
      {"bad and empty lines do not count", Entry(0) + "\nnot json\n\n" + Entry(1) + "\n[1]\n", 2, {0, 1}, 2, 0},
      {"an overlong line is skipped unread", Entry(0) + "\n" + overlong + "\n" + Entry(1) + "\n", 2, {0, 1}, 0, 1},
      {"overlong line last, all", Entry(0) + "\n" + overlong, 0, {0}, 0, 1},
      {"a last line without newline", Entry(0) + "\n" + Entry(1), 1, {1}, 0, 0},
      {"a half line left by a crash", Entry(0) + "\n{\"port\": \"/dev/tt\n" + Entry(1) + "\n", 0, {0, 1}, 1, 0},
      {"many blocks", many, 250, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    std::vector<int> runs;
    const cli::THistoryScan scan =
        cli::ScanHistory(path_, c.last, [&](nlohmann::json&& e) { runs.push_back(e.value("run", -1)); });
    EXPECT_EQ(scan.error, "");
    if (std::string(c.name) == "many blocks") {
      // Fatal on a mismatch, because front() and back() need a vector that is not empty. Runs 0 to
      // 299 without the first 50 leave 50 to 299.
      ASSERT_EQ(runs.size(), 250u);
      EXPECT_EQ(runs.front(), 50);
      EXPECT_EQ(runs.back(), 299);
      continue;
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(scan.skipped, c.skipped);
    EXPECT_EQ(scan.tooLong, c.tooLong);
  }
}

TEST_F(HistoryFile, ALinkOrSomethingElseIsNotRead) {
  Write(Entry(0) + "\n");
  const std::string link = dir_ + "/link.jsonl";
  fs::create_symlink(path_, link);
  std::ostringstream out, err;
  // The link leads to a readable history with one entry, so it is refused for being a link and not
  // for its content.
  EXPECT_EQ(cli::PrintHistory(link, 5, true, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("link.jsonl"), std::string::npos) << err.str();
  std::ostringstream none;
  EXPECT_EQ(cli::PrintHistory(dir_ + "/missing.jsonl", 5, true, none, err), 0);
  EXPECT_EQ(none.str(), "[]\n") << "no history yet is an empty array";
}

}  // namespace
