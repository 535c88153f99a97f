// The shared history without a server: time ranges and filters, what is
// pending in the station's file, the rows as sent, and the password kept out.
#include "session/shared_history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "session/history_db.h"
#include "session/history_pending.h"

namespace {

using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

std::tm Fields(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return t;
}

Clock::time_point Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm t = Fields(y, mo, d, h, mi, s);
  return Clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
}

Clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm t = Fields(y, mo, d, h, mi, s);
  return Clock::from_time_t(std::mktime(&t));
}

TEST(HistoryTime, TheFormsOfARangeAndWhatIsRefused) {
  const struct {
    const char* text;
    std::optional<Clock::time_point> want;
  } cases[] = {
      {"2026-12-17T08:30:15Z", Utc(2026, 12, 17, 8, 30, 15)},
      {"2026-12-17T08:30:15.250+01:00", Utc(2026, 12, 17, 7, 30, 15, 250)},
      {"2026-12-17T18:19:28.275+00:00", Utc(2026, 12, 17, 18, 19, 28, 275)},  // as the history writes it
      {"2026-12-17T08:30-02:30", Utc(2026, 12, 17, 11, 0, 0)},
      {"2026-12-17", Local(2026, 12, 17, 0, 0, 0)},
      {"2026-12-17 08:30", Local(2026, 12, 17, 8, 30, 0)},
      {"2026-12-17T08:30:15", Local(2026, 12, 17, 8, 30, 15)},
      {"", std::nullopt},
      {"17.12.2026", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-17T25:00", std::nullopt},
      {"2026-12-17T08", std::nullopt},
      {"2026-12-17T08:30:15+0100", std::nullopt},
      {"2026-12-17T08:30:15Zjunk", std::nullopt},
      {"2026-12-17T08:30:15.", std::nullopt},
      {"1899-12-31", std::nullopt},  // outside what the clock holds, or near it
      {"2200-01-01", std::nullopt},
      {"1900-01-01T00:00Z", Utc(1900, 1, 1, 0, 0, 0)},
      {"now", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session::ParseHistoryTime(c.text), c.want) << c.text;
  const auto today = session::ParseHistoryTime("today");
  const auto yesterday = session::ParseHistoryTime("yesterday");
  ASSERT_TRUE(today && yesterday);
  EXPECT_LE(*today, Clock::now());
  EXPECT_GT(*today + std::chrono::hours(25), Clock::now());
  EXPECT_GE(*today - *yesterday, std::chrono::hours(23));  // a day, whatever the clocks did
  EXPECT_LE(*today - *yesterday, std::chrono::hours(25));
}

TEST(HistoryFilter, TagsStationAndRangeTogether) {
  const nlohmann::json entry = {{"station", "line-2"},
                                {"tags", {{"unit", "A1234"}, {"order", "WO-7"}}},
                                {"end", "2026-12-17T08:30:00.000+00:00"}};
  auto filter = [](std::map<std::string, std::string> tags, std::string station, const char* since,
                   const char* until) {
    session::THistoryFilter f;
    f.tags = std::move(tags);
    f.station = std::move(station);
    if (since) f.since = session::ParseHistoryTime(since);
    if (until) f.until = session::ParseHistoryTime(until);
    return f;
  };
  const struct {
    session::THistoryFilter filter;
    bool passes;
  } cases[] = {
      {filter({}, "", nullptr, nullptr), true},
      {filter({{"unit", "A1234"}}, "line-2", "2026-12-17T08:30Z", "2026-12-17T08:30Z"), true},  // inclusive
      {filter({{"unit", "A1234"}, {"order", "WO-8"}}, "", nullptr, nullptr), false},
      {filter({{"unit", "a1234"}}, "", nullptr, nullptr), false},
      {filter({}, "line-1", nullptr, nullptr), false},
      {filter({}, "", "2026-12-17T08:30:01Z", nullptr), false},
      {filter({}, "", nullptr, "2026-12-17T08:29:59Z"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(session::Passes(entry, c.filter), c.passes);
  // An entry without a readable end is outside every range, but not outside no range.
  const nlohmann::json noEnd = {{"end", "yesterday-ish"}};
  EXPECT_TRUE(session::Passes(noEnd, filter({}, "", nullptr, nullptr)));
  EXPECT_FALSE(session::Passes(noEnd, filter({}, "", "2000-01-01", nullptr)));
}

class PendingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sdcard-pending-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/history.jsonl";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream(path_, std::ios::binary | mode) << text;
  }
  std::vector<session::TPendingEntry> Pending(uint64_t offset) {
    std::vector<session::TPendingEntry> all;
    const auto scan = session::ScanPending(path_, offset, [&](session::TPendingEntry&& e) {
      all.push_back(std::move(e));
      return true;
    });
    EXPECT_EQ(scan.error, "");
    EXPECT_EQ(scan.entries, all.size());
    return all;
  }
  std::string dir_, path_;
};

TEST_F(PendingFile, EveryCompleteEntryOnceWithAnIdThatStaysTheSame) {
  const std::string withId = R"({"runId":"62A6B2E4-75B6-41FE-8AE1-12F3DE334AC1","port":"/dev/ttyUSB0"})";
  const std::string old = R"({"port":"/dev/ttyUSB1","end":"2026-01-02T03:04:05.000+00:00"})";
  const std::string nul = R"({"runId":"not-a-uuid","port":"a\u0000b","tags":{"k\u0000":"v"}})";
  Write(withId + "\nnot json\n[1,2]\n" + old + "\n" + nul + "\n" + R"({"port":"half written)");
  const auto pending = Pending(0);
  ASSERT_EQ(pending.size(), 3u);  // the half-written line waits for its end
  EXPECT_EQ(pending[0].runId, "62a6b2e4-75b6-41fe-8ae1-12f3de334ac1");
  const std::regex derived("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(pending[1].runId, derived)) << pending[1].runId;
  EXPECT_TRUE(std::regex_match(pending[2].runId, derived)) << pending[2].runId;
  EXPECT_NE(pending[1].runId, pending[2].runId);
  EXPECT_EQ(Pending(0)[1].runId, pending[1].runId);  // the same id every time it is offered
  // The database takes no NUL, in a value or in a key.
  EXPECT_EQ(pending[2].entry["port"], "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(pending[2].entry["tags"].contains("k\xEF\xBF\xBD"));
  // Each entry's end is where the next scan starts.
  EXPECT_EQ(Pending(pending[0].end).size(), 2u);
  EXPECT_EQ(Pending(pending[2].end).size(), 0u);
  Write("\"}\n");  // the writer finishes its line: now it counts
  ASSERT_EQ(Pending(pending[2].end).size(), 1u);
  EXPECT_EQ(Pending(pending[2].end)[0].entry["port"], "half written");
}

TEST_F(PendingFile, TheRecordedOffsetAndWhenItNoLongerHolds) {
  Write("{\"a\":1}\n{\"a\":2}\n");
  EXPECT_EQ(session::SentOffset(path_, "db"), 0u);  // nothing recorded
  ASSERT_EQ(session::RecordSentOffset(path_, "db", 8), "");
  EXPECT_EQ(session::SentOffset(path_, "db"), 8u);
  EXPECT_EQ(session::SentOffset(path_, "other db"), 0u);  // each database has its own
  struct stat st {};
  ASSERT_EQ(stat((path_ + ".shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Cut short: everything is new again (the database leaves what it has).
  Write("{\"a\":1}\n", std::ios::trunc);
  EXPECT_EQ(session::SentOffset(path_, "db"), 8u);
  Write("", std::ios::trunc);
  EXPECT_EQ(session::SentOffset(path_, "db"), 0u);
  // Another file under the same name.
  Write("{\"a\":1}\n{\"a\":2}\n", std::ios::trunc);
  ASSERT_EQ(session::RecordSentOffset(path_, "db", 16), "");
  fs::rename(path_, path_ + ".old");
  Write("{\"b\":1}\n{\"b\":2}\n", std::ios::trunc);
  EXPECT_EQ(session::SentOffset(path_, "db"), 0u);
  // Emptied in place and written past the old offset again: same file, other bytes.
  ASSERT_EQ(session::RecordSentOffset(path_, "db", 16), "");
  Write("{\"c\":1}\n{\"c\":2}\n{\"c\":3}\n", std::ios::trunc);
  EXPECT_EQ(session::SentOffset(path_, "db"), 0u);
  // A damaged record.
  fs::rename(path_ + ".old", path_);
  std::ofstream(path_ + ".shared", std::ios::trunc) << "{\"sent\": {\"db\": {\"off";
  EXPECT_EQ(session::SentOffset(path_, "db"), 0u);
  EXPECT_EQ(session::RecordSentOffset(path_, "db", 8), "");
  EXPECT_EQ(session::SentOffset(path_, "db"), 8u);
}

TEST(SharedHistoryRow, HostileValuesBecomeNullNotAFailedInsert) {
  session::TPendingEntry p;
  p.runId = "62a6b2e4-75b6-41fe-8ae1-12f3de334ac1";
  p.entry = {{"end", "2026-12-17T09:30:00.125+01:00"},
             {"logger", {{"class", 1}, {"version", "3.1"}}},
             {"usb", {{"serial", "FT1"}}},
             {"resultCode", 0},
             {"success", true},
             {"tags", {{"unit", "A1"}}}};
  nlohmann::json row = session::RowOf(p);
  EXPECT_EQ(row["finished_at"], "2026-12-17T08:30:00.125Z");
  EXPECT_EQ(row["logger_class"], 1);
  EXPECT_EQ(row["adapter_serial"], "FT1");
  EXPECT_EQ(row["success"], true);
  EXPECT_EQ(row["entry"], p.entry);

  p.entry = {{"end", "the day before"},
             {"logger", {{"class", 99999999999}, {"version", 7}}},
             {"usb", "FT1"},
             {"resultCode", "0"},
             {"success", "yes"},
             {"tags", {1, 2}},
             {"durationSeconds", "long"}};
  row = session::RowOf(p);
  for (const char* column : {"finished_at", "logger_class", "logger_version", "adapter_serial", "result_code",
                             "duration_seconds", "station"})
    EXPECT_TRUE(row[column].is_null()) << column;
  EXPECT_EQ(row["success"], false);
  EXPECT_EQ(row["tags"], nlohmann::json::object());
}

TEST(SharedHistoryTarget, ShownWithoutThePassword) {
  const struct {
    const char* url;
    const char* target;
  } cases[] = {
      {"host=db.line port=5433 dbname=runs user=station password=s3cret", "station@db.line:5433/runs"},
      {"postgresql://station:s3cret@db.line/runs?sslmode=require", "station@db.line/runs"},
      {"postgresql://%2Ftmp%2Fpg:5439/line", "/tmp/pg:5439/line"},
      {"postgresql:///line?host=/tmp/pg&password=s3cret", "/tmp/pg/line"},
      {"service=line", "localhost/service line"},
      {"host=db password='s3cret' dbname=\x1b[2Jruns", "db/\\x1B[2Jruns"},
      {"host=db password=s3cret dbname", "(an unreadable connection string)"},
  };
  for (const auto& c : cases) {
    const std::string target = session::SharedHistoryTarget(c.url);
    EXPECT_EQ(target, c.target) << c.url;
    EXPECT_EQ(target.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(session::WithoutPassword("failed for s3cret and s3cret again", "postgresql://u:s3cret@h/d"),
            "failed for ******** and ******** again");
  EXPECT_EQ(session::WithoutPassword("nothing to hide", "host=h dbname=d"), "nothing to hide");
  // The TLS key's passphrase is a secret of libpq's as well.
  EXPECT_EQ(session::WithoutPassword("key k3y-phrase, pw s3cret", "host=h sslpassword=k3y-phrase password=s3cret"),
            "key ********, pw ********");
}

TEST_F(PendingFile, AnUnreachableDatabaseLeavesEverythingPendingAndSaysWhy) {
  Write("{\"a\":1}\n{\"a\":2}\n");
  const std::string url = "host=" + dir_ + "/none port=5999 dbname=x user=u password=s3cret-pw";
  const auto sync = session::SyncSharedHistory(path_, url);
  EXPECT_EQ(sync.sent, 0u);
  EXPECT_EQ(sync.pending, 2u);
  EXPECT_NE(sync.error.find("cannot connect"), std::string::npos) << sync.error;
  EXPECT_EQ(sync.error.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(sync.error.find('\n'), std::string::npos);
  EXPECT_EQ(session::PendingSharedHistory(path_, url).pending, 2u);
  const std::string warning = session::SharedHistoryWarning(url, sync);
  EXPECT_NE(warning.find("2 run(s) pending"), std::string::npos) << warning;
  EXPECT_NE(warning.find("u@" + dir_ + "/none:5999/x"), std::string::npos) << warning;

  // Nothing pending: nothing to connect for, so nothing fails.
  ASSERT_EQ(session::RecordSentOffset(path_, session::SharedHistoryTarget(url), 16), "");
  const auto none = session::SyncSharedHistory(path_, url);
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.pending, 0u);
}

}  // namespace
