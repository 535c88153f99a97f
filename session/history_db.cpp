#include "session/history_db.h"

#include <sys/socket.h>

#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include <pqxx/pqxx>

namespace session {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The table every station writes; docs/station.md shows it and what to ask it.
constexpr const char* kCreateTable = R"(
CREATE TABLE IF NOT EXISTS sdcard_runs (
  run_id uuid PRIMARY KEY,
  seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
  finished_at timestamptz,
  station text,
  operator text,
  tags jsonb NOT NULL DEFAULT '{}',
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
  entry jsonb NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS sdcard_runs_finished_at ON sdcard_runs (finished_at);
CREATE INDEX IF NOT EXISTS sdcard_runs_station ON sdcard_runs (station, finished_at);
CREATE INDEX IF NOT EXISTS sdcard_runs_tags ON sdcard_runs USING gin (tags jsonb_path_ops);
)";

// Rows arrive as one JSON array, typed on our side, so a hostile history
// line cannot make a cast fail and block every run after it.
constexpr const char* kInsert = R"(
INSERT INTO sdcard_runs (run_id, finished_at, station, operator, tags, port, adapter_serial, logger_class,
                         logger_version, controller_version_before, image_version, image_sha256, success,
                         result_code, result_text, firmware_incomplete, duration_seconds, entry)
SELECT run_id, finished_at, station, operator, coalesce(tags, '{}'), port, adapter_serial, logger_class,
       logger_version, controller_version_before, image_version, image_sha256, success,
       result_code, result_text, firmware_incomplete, duration_seconds, entry
FROM ROWS FROM (jsonb_to_recordset($1::jsonb) AS (
  run_id uuid, finished_at timestamptz, station text, operator text, tags jsonb, port text,
  adapter_serial text, logger_class integer, logger_version text, controller_version_before text,
  image_version text, image_sha256 text, success boolean, result_code integer, result_text text,
  firmware_incomplete boolean, duration_seconds double precision, entry jsonb)) WITH ORDINALITY AS r
ORDER BY ordinality
ON CONFLICT (run_id) DO NOTHING
)";

constexpr const char* kRead = R"(
SELECT entry::text FROM (
  SELECT entry, finished_at, seq FROM sdcard_runs
  WHERE ($1::text IS NULL OR station = $1)
    AND ($2::jsonb IS NULL OR tags @> $2::jsonb)
    AND ($3::bigint IS NULL OR finished_at >= to_timestamp($3::bigint / 1000.0))
    AND ($4::bigint IS NULL OR finished_at <= to_timestamp($4::bigint / 1000.0))
  ORDER BY finished_at DESC NULLS LAST, seq DESC
  LIMIT $5::bigint) newest
ORDER BY finished_at NULLS FIRST, seq
)";

// Server notices ("already exists, skipping") are nobody's business.
class TQuiet : public pqxx::errorhandler {
 public:
  using pqxx::errorhandler::errorhandler;
  bool operator()(const char[]) noexcept override { return false; }
};

// Shuts the connection's socket at the deadline: libpq then fails the
// statement it waits for. Stopped (and joined) before the connection closes,
// so it never touches a descriptor number that has been reused.
class TWatchdog {
 public:
  TWatchdog(int socket, SteadyClock::time_point deadline)
      : thread_([this, socket, deadline] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_until(lock, deadline, [this] { return done_; })) {
            fired_ = true;
            ::shutdown(socket, SHUT_RDWR);
          }
        }) {}
  ~TWatchdog() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool Fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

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
  std::optional<pqxx::connection> connection;
  std::optional<TQuiet> quiet;
  std::optional<TWatchdog> watchdog;

  // Runs `work`, turning every failure into words; a fired watchdog is said as such.
  template <typename F>
  auto Guarded(const char* what, F&& work) {
    try {
      return work();
    } catch (const pqxx::broken_connection& e) {
      if (watchdog && watchdog->Fired()) throw THistoryDbError(std::string(what) + ": the database did not answer in time");
      throw THistoryDbError(std::string(what) + ": " + Reason(e));
    } catch (const std::exception& e) {
      if (watchdog && watchdog->Fired()) throw THistoryDbError(std::string(what) + ": the database did not answer in time");
      throw THistoryDbError(std::string(what) + ": " + Reason(e));
    }
  }
};

THistoryDb::THistoryDb(const std::string& conninfo, SteadyClock::time_point deadline) : impl_(new TImpl) {
  impl_->Guarded("cannot connect", [&] {
    impl_->connection.emplace(conninfo);
    impl_->quiet.emplace(*impl_->connection);
    return 0;
  });
  if (SteadyClock::now() >= deadline) throw THistoryDbError("cannot connect: the database did not answer in time");
  impl_->watchdog.emplace(impl_->connection->sock(), deadline);
}

THistoryDb::~THistoryDb() {
  // The watchdog ends before the socket it watches is closed.
  if (impl_->watchdog) impl_->watchdog->Stop();
  impl_->quiet.reset();
  impl_->connection.reset();
}

void THistoryDb::EnsureTable() {
  impl_->Guarded("cannot create the table", [&] {
    pqxx::nontransaction w(*impl_->connection);
    // Asking first keeps a station whose role may only insert working.
    if (w.exec("SELECT to_regclass('sdcard_runs') IS NOT NULL")[0][0].as<bool>()) return 0;
    w.exec(kCreateTable);
    return 0;
  });
}

void THistoryDb::Insert(const std::vector<TPendingEntry>& entries) {
  nlohmann::json rows = nlohmann::json::array();
  for (const TPendingEntry& p : entries) rows.push_back(RowOf(p));
  impl_->Guarded("cannot insert", [&] {
    pqxx::work w(*impl_->connection);
    w.exec_params(kInsert, Dump(rows));
    w.commit();
    return 0;
  });
}

std::vector<nlohmann::json> THistoryDb::Read(size_t last, const THistoryFilter& filter) {
  return impl_->Guarded("cannot read", [&] {
    std::vector<nlohmann::json> entries;
    pqxx::read_transaction w(*impl_->connection);
    if (!w.exec("SELECT to_regclass('sdcard_runs') IS NOT NULL")[0][0].as<bool>()) return entries;
    // The range as milliseconds since 1970, so no time text is parsed twice.
    auto millis = [](const std::optional<std::chrono::system_clock::time_point>& t) -> std::optional<std::string> {
      if (!t) return std::nullopt;
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count());
    };
    std::optional<std::string> station;
    if (!filter.station.empty()) station = filter.station;
    std::optional<std::string> tags;
    if (!filter.tags.empty()) tags = Dump(nlohmann::json(filter.tags));
    std::optional<std::string> limit;
    if (last) limit = std::to_string(last);
    const pqxx::result r = w.exec_params(kRead, station, tags, millis(filter.since), millis(filter.until), limit);
    for (const auto& row : r) {
      auto entry = nlohmann::json::parse(row[0].c_str(), nullptr, false);
      if (!entry.is_discarded() && entry.is_object()) entries.push_back(std::move(entry));
    }
    return entries;
  });
}

}  // namespace session
