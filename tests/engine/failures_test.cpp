// The failure table: the reactions follow its rows, and the codes documented
// for scripts are exactly its codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "engine/failures.h"
#include "engine/notifications.h"
#include "engine/reactions.h"

namespace {

using engine::TOutputKind;

bool Has(const std::vector<engine::TOutput>& outputs, TOutputKind kind) {
  return std::any_of(outputs.begin(), outputs.end(), [kind](const engine::TOutput& o) { return o.kind == kind; });
}

TEST(Failures, EveryRowDecidesItsReactions) {
  for (const engine::TFailureRow& table : engine::FailureTable()) {
    const int32_t code = engine::Code(table.failure);
    SCOPED_TRACE(code);
    // A code that is never posted as a failure is an unexpected one there.
    const engine::TFailureRow& row = table.notified ? table : engine::FailureRow(0);
    const auto outputs = engine::ReactToNotification(engine::kNotifyFailure, code, {nullptr, "COM1"});
    EXPECT_EQ(Has(outputs, TOutputKind::ShowInfo), row.showsBox);
    EXPECT_EQ(Has(outputs, TOutputKind::StartUpdate), row.restarts);
    EXPECT_EQ(Has(outputs, TOutputKind::Report), row.reportLine);
    EXPECT_FALSE(std::string(table.summary).empty());
  }
  EXPECT_EQ(engine::FailureRow(-7).failure, engine::TFailure::Unexpected) << "a code without a row";
  EXPECT_EQ(engine::FailureText(10, "COM\"1"), "Aborted because serial port \"COM\"1\" is not ready!");
}

TEST(Failures, TheDocumentedResultCodesAreTheTable) {
  std::ifstream doc(SDCARD_JSON_RESULT_DOC);
  ASSERT_TRUE(doc) << SDCARD_JSON_RESULT_DOC;
  std::set<int> documented;
  const std::regex row(R"(^\| (\d+) \| .+ \|$)");
  bool inCodes = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("## ", 0) == 0) inCodes = line == "## Result codes";
    std::smatch m;
    if (inCodes && std::regex_match(line, m, row)) documented.insert(std::stoi(m[1]));
  }
  std::set<int> table{0};  // success
  for (const engine::TFailureRow& r : engine::FailureTable()) table.insert(r.exitStatus);
  EXPECT_EQ(documented, table);
}

}  // namespace
