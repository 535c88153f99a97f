// The failure table: the reactions follow its rows, and the codes documented
// for scripts are exactly its codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/failures.h"
#include "engine/notifications.h"
#include "engine/reactions.h"

namespace {

using engine::TOutputKind;

// Looks only for the kind, not for count or order. An empty list gives false, so an expected false
// also holds when there were no outputs at all.
bool Has(const std::vector<engine::TOutput>& outputs, TOutputKind kind) {
  return std::any_of(outputs.begin(), outputs.end(), [kind](const engine::TOutput& o) { return o.kind == kind; });
}

TEST(Failures, EveryRowDecidesItsReactions) {
  // Despite its name, `table` is a single row. Walking the real table means an added row is
  // checked here without editing the test.
  for (const engine::TFailureRow& table : engine::FailureTable()) {
    // The code goes into the trace because the expectations below are the same for every row;
    // without it a failure would not tell which row broke.
    const int32_t code = engine::Code(table.failure);
    SCOPED_TRACE(code);
    // A code that is never posted as a failure is an unexpected one there.
    const engine::TFailureRow& row = table.notified ? table : engine::FailureRow(0);
    const auto outputs = engine::ReactToNotification(engine::kNotifyFailure, code, {nullptr, "COM1"});
    // Each flag is compared for equality, so a reaction the row does not ask for fails just like a
    // missing one.
    EXPECT_EQ(Has(outputs, TOutputKind::ShowInfo), row.showsBox);
    EXPECT_EQ(Has(outputs, TOutputKind::StartUpdate), row.restarts);
    EXPECT_EQ(Has(outputs, TOutputKind::Report), row.reportLine);
    // Checked on `table`, not on `row`: a code that is never posted as a failure still needs its
    // own summary.
    EXPECT_FALSE(std::string(table.summary).empty());
  }
  EXPECT_EQ(engine::FailureRow(-7).failure, engine::TFailure::Unexpected) << "a code without a row";
  // The quote inside the port name has to come out as it is, neither escaped nor dropped, within
  // the quotes of the text itself.
  EXPECT_EQ(engine::FailureText(10, "COM\"1"), "Aborted because serial port \"COM\"1\" is not ready!");
}

TEST(Failures, TheDocumentedResultCodesAreTheTable) {
  std::ifstream doc(SDCARD_JSON_RESULT_DOC);
  // Stops here if the file can't be opened; otherwise the empty set would show up as a misleading
  // mismatch of codes.
  ASSERT_TRUE(doc) << SDCARD_JSON_RESULT_DOC;
  std::set<int> documented;
  // Takes a table row whose first cell is only digits: "| 30 | text |" yields 30, while a heading
  // row or a "|---|" separator does not match.
  const std::regex row(R"(^\| (\d+) \| .+ \|$)");
  bool inCodes = false;
  for (std::string line; std::getline(doc, line);) {
    // Each "## " heading sets the flag anew, so the section ends at the next one. A "### " heading
    // does not begin with "## " and leaves the flag alone.
    if (line.rfind("## ", 0) == 0) inCodes = line == "## Result codes";
    std::smatch m;
    if (inCodes && std::regex_match(line, m, row)) documented.insert(std::stoi(m[1]));
  }
  std::set<int> table{0};  // success
  for (const engine::TFailureRow& r : engine::FailureTable()) table.insert(r.exitStatus);
  // As sets, rows that share an exit status count once and order is irrelevant. Equality catches
  // both an undocumented status and a documented one that no row has.
  EXPECT_EQ(documented, table);
}

// The manual page's EXIT STATUS list: every status of the table, and the
// few that are no failure code, nothing else.
TEST(Failures, TheManualPagesExitStatusesAreTheTable) {
  std::ifstream page(SDCARD_CLI_MAN_PAGE);
  ASSERT_TRUE(page) << SDCARD_CLI_MAN_PAGE;
  std::set<int> documented;
  // The number must stand alone on its line between asterisks: "*30*" yields 30, "*30* text"
  // nothing.
  const std::regex item(R"(^\*(\d+)\*$)");
  bool inList = false;
  for (std::string line; std::getline(page, line);) {
    // Only top-level headings switch the flag; "## " has a second # where the blank is expected.
    if (line.rfind("# ", 0) == 0) inList = line == "# EXIT STATUS";
    std::smatch m;
    if (inList && std::regex_match(line, m, item)) documented.insert(std::stoi(m[1]));
  }
  // This part is kept by hand: a status outside the failure table has to be added both here and to
  // the page, or the sets differ.
  std::set<int> table{engine::kExitSuccess, engine::kExitUsage, engine::kExitMixedFailures,
                      engine::kExitStationLocked, engine::kExitFirmwareIncomplete};
  for (const engine::TFailureRow& r : engine::FailureTable()) table.insert(r.exitStatus);
  EXPECT_EQ(documented, table);
}

// What a failure's text leaves to say, in the table's words for each face.
TEST(Failures, AdviceAndGiveUpTextsComeFromTheTable) {
  using engine::TFace;
  const struct {
    int32_t code;
    TFace face;
    // The complete list in order; {} expects no lines at all, as for 20 and for -7, which has no
    // row.
    std::vector<std::string> advice;
  } cases[] = {
      {11, TFace::Window, {"    fix: plug the logger in again, then Update"}},
      {11, TFace::CommandLine, {"    fix: plug the logger in again, then run the update again"}},
      {30, TFace::Window,
       {"[problem] No answer on \"COM\"1\" although it opened",
        "    fix: check that the logger is switched on, that its cable is plugged in at both ends and that "
        "\"COM\"1\" is the logger's port"}},
      {30, TFace::CommandLine,
       {"[problem] No answer on \"COM\"1\" although it opened",
        "    fix: check that the logger is switched on, that its cable is plugged in at both ends and that "
        "\"COM\"1\" is the logger's port; \"sdcard-update --check-port COM\"1\" names other programs that hold it open"}},
      {41, TFace::CommandLine,
       {"[problem] The logger answered, but reports its SD controller not reachable",
        "    fix: let the logger finish what it is doing (a measurement, another program's connection), switch it "
        "off and on, then start the update again"}},
      {47, TFace::Window, {"    fix: write a firmware file made for this platform and print (File), or ask for one"}},
      {47, TFace::CommandLine, {"    fix: give a firmware file made for this platform and print (--file), or ask for one"}},
      {20, TFace::Window, {}},
      {-7, TFace::CommandLine, {}},
  };
  for (const auto& c : cases) {
    // The same code occurs once for each face, so the trace needs both to identify a case.
    SCOPED_TRACE(std::to_string(c.code) + (c.face == TFace::Window ? " window" : " command line"));
    EXPECT_EQ(engine::FailureAdvice(c.code, "COM\"1", c.face), c.advice);
  }
  // The two calls cover plural and singular, "2 automatic restarts" and "1 automatic restart", as
  // well as the differing reasons for 30 and 44.
  EXPECT_EQ(engine::GiveUpText(30, 2), "Aborted because the TARVO did not answer after 2 automatic restarts!");
  EXPECT_EQ(engine::GiveUpText(44, 1), "Aborted because programming failed after 1 automatic restart!");
  // A port whose name holds the placeholder is put in once.
  EXPECT_EQ(engine::FailureAdvice(30, "{port}", TFace::Window)[0], "[problem] No answer on \"{port}\" although it opened");
}

// A logger that never answers: from the third run on, the status text itself says what to check.
TEST(Failures, NoAnswerStatusSaysWhatToCheckFromTheThirdRun) {
  // 2 and 3 lie on either side of the threshold; 7 shows that the text carries the actual count
  // rather than a fixed 3.
  const struct {
    int repeats;
    const char* status;
  } cases[] = {
      {0, "Start"},
      {2, "Start"},
      {3, "No answer 3 times: check power, cable, port - Start"},
      {7, "No answer 7 times: check power, cable, port - Start"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::NoAnswerStatus("Start", c.repeats), c.status) << c.repeats;
  EXPECT_EQ(engine::NoAnswerHint(3, "COM1"),
            "No answer from the logger in 3 runs in a row. Check that the logger is switched on, that its cable is "
            "plugged in at both ends and that \"COM1\" is the logger's port.");
}

}  // namespace
