#include "session/history_db.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include <libpq-fe.h>
#include <pqxx/pqxx>

namespace session {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The table every station writes; docs/station.md shows it and what to ask it.
// Its schema's number is in the table's comment: 1 (no comment) is the first
// table, without inserted_by, the checks and the read order's indexes.
constexpr int kSchema = 2;
constexpr const char* kCreateTable = R"(
CREATE TABLE IF NOT EXISTS sdcard_runs (
  run_id uuid PRIMARY KEY,
  seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
  finished_at timestamptz,
  station text,
  operator text,
  tags jsonb NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(tags) = 'object'),
  port text,
  adapter_serial text,
  logger_class integer,
  logger_version text,
  controller_version_before text,
  image_version text,
  image_sha256 text,
  success boolean NOT NULL,
  result_code integer,
  result_text text,
  firmware_incomplete boolean NOT NULL DEFAULT false,
  duration_seconds double precision,
  entry jsonb NOT NULL CHECK (jsonb_typeof(entry) = 'object'),
  received_at timestamptz NOT NULL DEFAULT now(),
  inserted_by text NOT NULL DEFAULT current_user
);
)";

// What schema 2 has besides its columns and checks; a table of schema 1 is
// brought to 2 by these too.
constexpr const char* kSchema2Rest = R"(
CREATE INDEX IF NOT EXISTS sdcard_runs_order ON sdcard_runs (finished_at DESC NULLS LAST, seq DESC);
CREATE INDEX IF NOT EXISTS sdcard_runs_station_order ON sdcard_runs (station, finished_at DESC NULLS LAST, seq DESC);
CREATE INDEX IF NOT EXISTS sdcard_runs_tags ON sdcard_runs USING gin (tags jsonb_path_ops);
-- The unit's two indexes carry what the incomplete-units query of
-- docs/station.md reads, so it is answered from them alone.
CREATE INDEX IF NOT EXISTS sdcard_runs_unit ON sdcard_runs ((tags->>'unit'), finished_at) INCLUDE (tags) WHERE success;
CREATE INDEX IF NOT EXISTS sdcard_runs_incomplete ON sdcard_runs ((tags->>'unit'), finished_at)
  INCLUDE (station, result_text, tags) WHERE firmware_incomplete;
CREATE INDEX IF NOT EXISTS sdcard_runs_failures ON sdcard_runs (finished_at) WHERE NOT success;
COMMENT ON TABLE sdcard_runs IS 'sdcard-update schema 2';
CREATE TABLE IF NOT EXISTS sdcard_runs_purged (
  before timestamptz NOT NULL,
  purged_at timestamptz NOT NULL DEFAULT now(),
  purged_by text NOT NULL DEFAULT current_user
);
)";

// Schema 1 to 2: the column (the rows there take the migrating login, the
// default being taken once, without rewriting the table), then each check
// (kChecks) and kSchema2Rest.
constexpr const char* kMigrateColumn =
    "ALTER TABLE sdcard_runs ADD COLUMN IF NOT EXISTS inserted_by text NOT NULL DEFAULT current_user";
struct TCheck {
  const char* name;  // as CREATE TABLE names a column's check
  const char* condition;
};
constexpr TCheck kChecks[] = {{"sdcard_runs_tags_check", "jsonb_typeof(tags) = 'object'"},
                              {"sdcard_runs_entry_check", "jsonb_typeof(entry) = 'object'"}};
// Above this size a table of schema 1 is left for its DBA: building its
// indexes would hold every station's inserts longer than a send may take.
constexpr long long kMigrateMaxBytes = 64ll << 20;
// What a send keeps for its insert after a migration.
constexpr std::chrono::milliseconds kAfterMigration{1000};

// The schema's number from the table's comment; 1 without one of ours.
constexpr const char* kSchemaOf = R"(
SELECT coalesce(substring(obj_description('sdcard_runs'::regclass, 'pg_class') FROM '^sdcard-update schema ([0-9]{1,9})$')::int, 1)
)";

// Rows arrive as one JSON array, typed on our side, so a hostile history
// line cannot make a cast fail and block every run after it.
#define SDCARD_RUN_RECORD                                                                                      \
  "ROWS FROM (jsonb_to_recordset($1::jsonb) AS ("                                                             \
  "  run_id uuid, finished_at timestamptz, station text, operator text, tags jsonb, port text,"              \
  "  adapter_serial text, logger_class integer, logger_version text, controller_version_before text,"       \
  "  image_version text, image_sha256 text, success boolean, result_code integer, result_text text,"        \
  "  firmware_incomplete boolean, duration_seconds double precision, entry jsonb)) WITH ORDINALITY AS r"
#define SDCARD_RUN_COLUMNS                                                                                     \
  "finished_at, station, operator, tags, port, adapter_serial, logger_class, logger_version,"                \
  " controller_version_before, image_version, image_sha256, success, result_code, result_text,"             \
  " firmware_incomplete, duration_seconds, entry"

constexpr const char* kInsert =
    "INSERT INTO sdcard_runs (run_id, " SDCARD_RUN_COLUMNS ")"
    " SELECT run_id, finished_at, station, operator, coalesce(tags, '{}'), port, adapter_serial, logger_class,"
    " logger_version, controller_version_before, image_version, image_sha256, success,"
    " result_code, result_text, firmware_incomplete, duration_seconds, entry"
    " FROM " SDCARD_RUN_RECORD " ORDER BY ordinality ON CONFLICT (run_id) DO NOTHING";

// What the table holds of each row just offered, in the insert's own
// transaction: a row a trigger or rule dropped, or one whose run id was
// there already with other content, is not taken.
constexpr const char* kCheck =
    "SELECT r.ordinality, s.run_id IS NULL FROM " SDCARD_RUN_RECORD
    " LEFT JOIN sdcard_runs s ON s.run_id = r.run_id"
    " WHERE s.run_id IS NULL OR (s.finished_at, s.station, s.operator, s.tags, s.port, s.adapter_serial,"
    " s.logger_class, s.logger_version, s.controller_version_before, s.image_version, s.image_sha256,"
    " s.success, s.result_code, s.result_text, s.firmware_incomplete, s.duration_seconds, s.entry)"
    " IS DISTINCT FROM (r.finished_at, r.station, r.operator, coalesce(r.tags, '{}'), r.port, r.adapter_serial,"
    " r.logger_class, r.logger_version, r.controller_version_before, r.image_version, r.image_sha256,"
    " r.success, r.result_code, r.result_text, r.firmware_incomplete, r.duration_seconds, r.entry)"
    " ORDER BY r.ordinality";

#undef SDCARD_RUN_RECORD
#undef SDCARD_RUN_COLUMNS

// Rows a read fetches at once: its memory stays flat however many it shows.
constexpr int kReadPage = 1000;

}  // namespace

// Members of THistoryDb::TImpl, so not file-local (their linkage must match it).
// Server notices ("already exists, skipping") are nobody's business.
class THistoryDbQuiet : public pqxx::errorhandler {
 public:
  using pqxx::errorhandler::errorhandler;
  bool operator()(const char[]) noexcept override { return false; }
};

// Connects without blocking, so that connecting ends at `deadline` however
// the server or the network behaves (libpq's connect_timeout counts per host
// and in whole seconds, at least 2).
class THistoryDbConnect : public pqxx::connectionpolicy {
 public:
  THistoryDbConnect(const std::string& options, SteadyClock::time_point deadline, const std::atomic<bool>* stop)
      : pqxx::connectionpolicy(options), deadline_(deadline), stop_(stop) {}
  handle do_startconnect(handle orig) override {
    if (orig) return orig;
    PGconn* c = PQconnectStart(options().c_str());
    if (!c) throw std::bad_alloc();
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
      if (PQstatus(c) == CONNECTION_BAD || state == PGRES_POLLING_FAILED) Fail(c, PQerrorMessage(c));
      if (state == PGRES_POLLING_OK) return c;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
      if (left <= 0) Fail(c, "the database did not answer in time");
      if (stop_ && stop_->load()) Fail(c, kSharedHistoryCancelled);
      pollfd p{PQsocket(c), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kStopPoll.count())));
      if (ready < 0 && errno != EINTR) Fail(c, std::strerror(errno));
      if (ready > 0) state = PQconnectPoll(c);
    }
  }

 private:
  [[noreturn]] static void Fail(PGconn* c, const std::string& why) {
    PQfinish(c);
    throw pqxx::broken_connection(why);
  }
  SteadyClock::time_point deadline_;
  const std::atomic<bool>* stop_;
};

// A connection of libpqxx's made through THistoryDbConnect (as its own
// connection types are made through theirs).
class THistoryDbConnection : public pqxx::connection_base {
 public:
  THistoryDbConnection(const std::string& options, SteadyClock::time_point deadline, const std::atomic<bool>* stop)
      : pqxx::connection_base(policy_), policy_(options, deadline, stop) {
    init();
  }
  ~THistoryDbConnection() noexcept { close(); }
  THistoryDbConnection(const THistoryDbConnection&) = delete;
  THistoryDbConnection& operator=(const THistoryDbConnection&) = delete;

 private:
  THistoryDbConnect policy_;
};

// Shuts the connection's socket at the deadline, or once the stop flag is
// set (looked at every kStopPoll): libpq then fails the statement it waits
// for. Stopped (and joined) before the connection closes, so it never
// touches a descriptor number that has been reused.
class THistoryDbWatchdog {
 public:
  THistoryDbWatchdog(int socket, SteadyClock::time_point deadline, const std::atomic<bool>* stop)
      : deadline_(deadline), thread_([this, socket, stop] {
          // Signals go to the threads that wait in calls a signal breaks off
          // (a write to stdout): this one only waits on its clock.
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
          std::unique_lock<std::mutex> lock(mutex_);
          for (;;) {
            const SteadyClock::time_point until = deadline_;
            // A signal handler sets the flag and can wake nobody: it is looked at.
            const SteadyClock::time_point wake = stop ? std::min(until, SteadyClock::now() + kStopPoll) : until;
            if (cv_.wait_until(lock, wake, [&] { return done_ || deadline_ != until; })) {
              if (done_) return;
              continue;  // moved on
            }
            stopped_ = stop && stop->load();
            if (!stopped_ && SteadyClock::now() < until) continue;
            fired_ = true;
            ::shutdown(socket, SHUT_RDWR);
            return;
          }
        }) {}
  ~THistoryDbWatchdog() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // A new deadline (a long read that makes progress).
  void MoveTo(SteadyClock::time_point deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fired_) return;
      deadline_ = deadline;
    }
    cv_.notify_all();
  }
  bool Fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }
  // Fired for the stop flag, not for the deadline.
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  bool stopped_ = false;
  SteadyClock::time_point deadline_;
  std::thread thread_;
};

namespace {

std::optional<std::string> Text(const nlohmann::json& j, const char* key) {
  const auto v = j.find(key);
  if (v == j.end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const nlohmann::json& Member(const nlohmann::json& j, const char* key) {
  static const nlohmann::json none;
  const auto v = j.find(key);
  return v == j.end() || !v->is_object() ? none : *v;
}

nlohmann::json IntOrNull(const nlohmann::json& j) {
  if (j.is_number_integer()) {
    const auto n = j.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) return n;
  }
  return nullptr;
}

nlohmann::json TextOrNull(const nlohmann::json& j, const char* key) {
  const auto t = Text(j, key);
  return t ? nlohmann::json(*t) : nlohmann::json();
}

// The run's end as UTC, checked here rather than cast by the server.
nlohmann::json FinishedAt(const nlohmann::json& entry) {
  const auto end = Text(entry, "end");
  if (!end) return nullptr;
  const auto at = ParseHistoryTime(*end);
  if (!at || end->size() < 19) return nullptr;  // a date alone is no run's end
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc)) return nullptr;
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  if (n == 0) return nullptr;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", millis);
  return std::string(text, n) + fraction;
}

std::string Dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// libpqxx's words for what went wrong, with its trailing newline dropped.
std::string Reason(const std::exception& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The table's schema. One newer than this program knows is written by a
// newer program: this one leaves it alone (its runs stay pending).
int CheckSchema(pqxx::transaction_base& t) {
  const int schema = t.exec(kSchemaOf)[0][0].as<int>();
  if (schema > kSchema)
    throw THistoryDbError("the table sdcard_runs is of schema " + std::to_string(schema) +
                          ", newer than this program knows (" + std::to_string(kSchema) +
                          "); an update of sdcard-update writes to it");
  return schema;
}

constexpr const char* kByHand = "docs/station.md shows how to do it by hand";

// Brings a table of schema 1 to 2 in `w`, under the lock every station takes
// for this, so that of two stations at once one migrates and the other finds
// it done. Rows that break a check do not stop it: the check is added
// NOT VALID (it holds for new rows) and the returned notice says so. Throws
// pqxx's errors (rights, a lock or a statement out of time) to the caller.
std::string Migrate(pqxx::work& w, std::chrono::milliseconds budget) {
  const std::string ms = std::to_string(budget.count());
  // A lock or an index build never outlasts the send; a lock waited for in
  // vain keeps no other station's insert queued behind it.
  w.exec("SET LOCAL lock_timeout = " + ms);
  w.exec("SET LOCAL statement_timeout = " + ms);
  w.exec("SELECT pg_advisory_xact_lock(hashtext('sdcard_runs'))");
  if (CheckSchema(w) != 1) return {};
  w.exec("LOCK TABLE sdcard_runs IN ACCESS EXCLUSIVE MODE");
  w.exec(kMigrateColumn);
  std::string notice;
  for (const TCheck& check : kChecks) {
    if (w.exec_params("SELECT count(*) FROM pg_constraint WHERE conrelid = 'sdcard_runs'::regclass AND conname = $1",
                      check.name)[0][0]
            .as<long long>() != 0)
      continue;  // added by hand already
    const std::string add =
        std::string("ALTER TABLE sdcard_runs ADD CONSTRAINT ") + check.name + " CHECK (" + check.condition + ")";
    try {
      pqxx::subtransaction valid(w, "sdcard_check");
      valid.exec(add);
      valid.commit();
    } catch (const pqxx::check_violation&) {
      w.exec(add + " NOT VALID");
      const std::string count = std::string("SELECT count(*) FROM sdcard_runs WHERE NOT (") + check.condition + ")";
      const auto broken = w.exec(count)[0][0].as<long long>();
      notice += std::string(notice.empty() ? "" : "; ") + std::to_string(broken) +
                " row(s) of sdcard_runs break CHECK (" + check.condition +
                "): it holds for new rows only (NOT VALID) until they are mended and " + check.name + " is validated";
    }
  }
  w.exec(kSchema2Rest);
  return notice.empty() ? notice : "the table sdcard_runs was brought to schema 2, but " + notice;
}

}  // namespace

nlohmann::json RowOf(const TPendingEntry& p) {
  const nlohmann::json& e = p.entry;
  const nlohmann::json& logger = Member(e, "logger");
  const nlohmann::json& controller = Member(e, "controller");
  const nlohmann::json& image = Member(e, "image");
  const nlohmann::json& usb = Member(e, "usb");
  const auto tags = e.find("tags");
  const auto success = e.find("success");
  const auto incomplete = e.find("firmwareIncomplete");
  const auto duration = e.find("durationSeconds");
  return {
      {"run_id", p.runId},
      {"finished_at", FinishedAt(e)},
      {"station", TextOrNull(e, "station")},
      {"operator", TextOrNull(e, "operator")},
      {"tags", tags != e.end() && tags->is_object() ? *tags : nlohmann::json::object()},
      {"port", TextOrNull(e, "port")},
      {"adapter_serial", usb.is_object() ? TextOrNull(usb, "serial") : nlohmann::json()},
      {"logger_class", logger.is_object() && logger.contains("class") ? IntOrNull(logger["class"]) : nlohmann::json()},
      {"logger_version", logger.is_object() ? TextOrNull(logger, "version") : nlohmann::json()},
      {"controller_version_before", controller.is_object() ? TextOrNull(controller, "version") : nlohmann::json()},
      {"image_version", image.is_object() ? TextOrNull(image, "version") : nlohmann::json()},
      {"image_sha256", image.is_object() ? TextOrNull(image, "sha256") : nlohmann::json()},
      {"success", success != e.end() && success->is_boolean() && success->get<bool>()},
      {"result_code", e.contains("resultCode") ? IntOrNull(e["resultCode"]) : nlohmann::json()},
      {"result_text", TextOrNull(e, "resultText")},
      {"firmware_incomplete", incomplete != e.end() && incomplete->is_boolean() && incomplete->get<bool>()},
      {"duration_seconds", duration != e.end() && duration->is_number() ? *duration : nlohmann::json()},
      {"entry", e},
  };
}

struct THistoryDb::TImpl {
  std::optional<THistoryDbConnection> connection;
  std::optional<THistoryDbQuiet> quiet;
  std::optional<THistoryDbWatchdog> watchdog;
  SteadyClock::time_point deadline;  // of every statement, as connected
  const std::atomic<bool>* stop = nullptr;

  // Runs `work`, turning every failure into words; a fired watchdog is said as such.
  template <typename F>
  auto Guarded(const char* what, F&& work) {
    try {
      return work();
    } catch (const THistoryDbError& e) {
      throw THistoryDbError(std::string(what) + ": " + e.what());
    } catch (const std::exception& e) {
      if (stop && stop->load()) throw THistoryDbError(kSharedHistoryCancelled);
      if (watchdog && watchdog->Fired()) throw THistoryDbError(std::string(what) + ": the database did not answer in time");
      throw THistoryDbError(std::string(what) + ": " + Reason(e));
    }
  }
};

THistoryDb::THistoryDb(const std::string& conninfo, SteadyClock::time_point connectBy,
                       SteadyClock::time_point deadline, const std::atomic<bool>* stop)
    : impl_(new TImpl) {
  impl_->stop = stop;
  impl_->Guarded("cannot connect", [&] {
    impl_->connection.emplace(conninfo, std::min(connectBy, deadline), stop);
    impl_->quiet.emplace(*impl_->connection);
    return 0;
  });
  if (SteadyClock::now() >= deadline) throw THistoryDbError("cannot connect: the database did not answer in time");
  impl_->deadline = deadline;
  impl_->watchdog.emplace(impl_->connection->sock(), deadline, stop);
}

void THistoryDb::MoveDeadline(SteadyClock::time_point deadline) {
  impl_->deadline = deadline;
  impl_->watchdog->MoveTo(deadline);
}

THistoryDb::~THistoryDb() {
  // The watchdog ends before the socket it watches is closed.
  if (impl_->watchdog) impl_->watchdog->Stop();
  impl_->quiet.reset();
  impl_->connection.reset();
}

std::string THistoryDb::EnsureTable() {
  return impl_->Guarded("cannot use the table", [&]() -> std::string {
    int schema = 0;
    {
      // Asking first keeps a station whose role may only insert working.
      pqxx::nontransaction ask(*impl_->connection);
      if (ask.exec("SELECT to_regclass('sdcard_runs') IS NOT NULL")[0][0].as<bool>()) {
        schema = CheckSchema(ask);
        if (schema == kSchema) return {};
        // The table's own size (its heap), cheap to ask.
        const auto bytes = ask.exec("SELECT pg_relation_size('sdcard_runs')")[0][0].as<long long>();
        if (bytes > kMigrateMaxBytes)
          return "the table sdcard_runs is of schema 1 and too large (" + std::to_string(bytes >> 20) +
                 " MiB) to be brought to schema 2 while a run is sent; runs go into it as before; " + kByHand;
      }
    }
    if (schema == 1) {
      const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(impl_->deadline - SteadyClock::now()) -
                          kAfterMigration;
      if (budget.count() <= 0) return {};  // the next send migrates
      // A migration that cannot be made (not the table's owner, a lock or an
      // index out of time) leaves schema 1, which takes the runs as before.
      try {
        pqxx::work w(*impl_->connection);
        std::string notice = Migrate(w, budget);
        w.commit();
        return notice;
      } catch (const pqxx::broken_connection&) {
        throw;
      } catch (const pqxx::sql_error& e) {
        return "the table sdcard_runs is of schema 1 and could not be brought to 2 (" + Reason(e) +
               "); runs go into it as before; " + kByHand;
      }
    }
    // Two stations creating it at once would collide in the catalogue:
    // one creates, the other waits and then finds it.
    pqxx::work w(*impl_->connection);
    w.exec("SELECT pg_advisory_xact_lock(hashtext('sdcard_runs'))");
    if (!w.exec("SELECT to_regclass('sdcard_runs') IS NOT NULL")[0][0].as<bool>()) {
      w.exec(kCreateTable);
      w.exec(kSchema2Rest);
    } else {
      CheckSchema(w);
    }
    w.commit();
    return {};
  });
}

std::vector<TNotTaken> THistoryDb::Insert(const std::vector<TPendingEntry>& entries) {
  nlohmann::json rows = nlohmann::json::array();
  for (const TPendingEntry& p : entries) rows.push_back(RowOf(p));
  const std::string sent = Dump(rows);
  return impl_->Guarded("cannot insert", [&] {
    std::vector<TNotTaken> refused;
    pqxx::work w(*impl_->connection);
    w.exec_params(kInsert, sent);
    for (const auto& row : w.exec_params(kCheck, sent)) {
      const auto at = row[0].as<size_t>();
      if (at == 0 || at > entries.size()) continue;
      refused.push_back({at - 1, row[1].as<bool>() ? "not in the table after its insert (a trigger or rule dropped it)"
                                                   : "its run id is in the table with other content"});
    }
    w.commit();
    return refused;
  });
}

std::optional<std::chrono::system_clock::time_point> THistoryDb::PurgedBefore() {
  return impl_->Guarded("cannot read the purge horizon", [&]() -> std::optional<std::chrono::system_clock::time_point> {
    pqxx::nontransaction ask(*impl_->connection);
    // The table is named when the statement is parsed, before any CASE
    // could steer round it: a missing one is an error to take as none.
    pqxx::result r;
    try {
      r = ask.exec("SELECT floor(extract(epoch FROM max(before)) * 1000)::bigint FROM sdcard_runs_purged");
    } catch (const pqxx::undefined_table&) {
      return std::nullopt;  // a table of schema 1 (left as it was)
    }
    if (r[0][0].is_null()) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(r[0][0].as<long long>()));
  });
}

void THistoryDb::Read(size_t last, const THistoryFilter& filter, std::chrono::milliseconds page,
                      const std::function<bool(nlohmann::json&&)>& onEntry) {
  impl_->Guarded("cannot read", [&] {
    // The transaction is opened by hand below, with the cursor and its first
    // page, so that the first rows cost one round trip after connecting.
    pqxx::nontransaction w(*impl_->connection);
    // Only the conditions asked for, so the planner sees each one and takes its index.
    std::string where = "true";
    if (!filter.station.empty()) where += " AND station = " + w.quote(filter.station);
    if (!filter.tags.empty()) where += " AND tags @> " + w.quote(Dump(nlohmann::json(filter.tags))) + "::jsonb";
    // The range as milliseconds since 1970, so no time text is parsed twice.
    auto millis = [](std::chrono::system_clock::time_point t) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    if (filter.since) where += " AND finished_at >= to_timestamp(" + millis(*filter.since) + " / 1000.0)";
    if (filter.until) where += " AND finished_at <= to_timestamp(" + millis(*filter.until) + " / 1000.0)";
    // The newest `last` are picked by their keys alone (an index-only scan of
    // the read order's index), turned oldest first while still small, and
    // only then joined to their entries: sorting whole entries would spill
    // to disk. All of them: the read order's index read backwards.
    const std::string query =
        last ? "SELECT s.entry::text FROM (SELECT finished_at, seq FROM (SELECT finished_at, seq FROM sdcard_runs"
               " WHERE " + where + " ORDER BY finished_at DESC NULLS LAST, seq DESC LIMIT " + std::to_string(last) +
                   ") n ORDER BY finished_at NULLS FIRST, seq) newest JOIN sdcard_runs s ON s.seq = newest.seq"
                   " ORDER BY newest.finished_at NULLS FIRST, newest.seq"
             : "SELECT entry::text FROM sdcard_runs WHERE " + where + " ORDER BY finished_at NULLS FIRST, seq";
    const std::string fetch = "FETCH " + std::to_string(kReadPage) + " FROM sdcard_read";
    pqxx::result r;
    try {
      r = w.exec("BEGIN READ ONLY; DECLARE sdcard_read NO SCROLL CURSOR FOR " + query + "; " + fetch);
    } catch (const pqxx::undefined_table&) {
      return 0;  // no table yet: no runs
    }
    // One page at a time, each asked for when the one before is written:
    // asking ahead would leave a query in flight when the watchdog shuts the
    // connection, and cancelling it opens a connection of its own, without
    // any deadline, to a server that may have stopped answering.
    for (;;) {
      impl_->watchdog->MoveTo(SteadyClock::now() + page);
      for (const auto& row : r) {
        auto entry = nlohmann::json::parse(row[0].c_str(), nullptr, false);
        if (!entry.is_discarded() && entry.is_object() && !onEntry(std::move(entry))) return 0;
      }
      if (r.size() < static_cast<size_t>(kReadPage)) break;
      r = w.exec(fetch);
    }
    // The read-only transaction ends with the connection.
    return 0;
  });
}

}  // namespace session
