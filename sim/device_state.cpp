/*
 * Turns a logger's identity and persistent memory into JSON text and back, and moves that text to
 * and from a file. Saving hands the output of StateToJson to an atomic, synced write. Loading
 * reads the whole file and passes it to StateFromJson, which checks the schema, the phase and each
 * flash block before it returns a state. Keys are looked up with at(), so a missing one fails the
 * load instead of taking a default.
 */
#include "sim/device_state.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sim {
namespace {

constexpr int kStateSchema = 1;

const char* PhaseName(TPhase phase) {
  switch (phase) {
    case TPhase::Programming:
      return "programming";
    case TPhase::Ended:
      return "ended";
    case TPhase::Idle:
      break;
  }
  return "idle";
}

// Searches through PhaseName, so each spelling exists once. A phase added to the enum must join
// both PhaseName and this list, or it won't survive a save and load.
std::optional<TPhase> PhaseOf(const std::string& name) {
  for (TPhase p : {TPhase::Idle, TPhase::Programming, TPhase::Ended})
    if (name == PhaseName(p)) return p;
  return std::nullopt;
}

std::string Hex(const TFlash& flash, uint32_t address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < TFlash::kBlock; ++i) {
    const uint8_t b = flash.At(static_cast<uint32_t>(address + i));
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::string StateToJson(const TLoggerState& state) {
  const TDeviceConfig& d = state.Identity;
  const TPersistent& k = state.Kept;
  nlohmann::json blocks = nlohmann::json::array();
  // Only written blocks are stored, as 128 hex digits each; after loading, the others read 0xFF
  // because a new TFlash starts erased.
  for (uint32_t address : k.Flash.WrittenBlocks())
    blocks.push_back({{"address", address}, {"data", Hex(k.Flash, address)}});
  // The fault settings in the identity, such as BusyPolls, aren't saved, so a loaded state carries
  // their defaults.
  const nlohmann::json j = {
      {"schema", kStateSchema},
      {"class", d.LoggerClass},
      {"loggerVersion", d.LoggerVersion},
      {"platform", d.Platform},
      {"print", d.Print},
      {"controllerVersion", d.ControllerVersion},
      {"phase", PhaseName(k.Phase)},
      {"programmingBegun", k.ProgrammingBegun},
      {"programmingEnded", k.ProgrammingEnded},
      {"commits", k.Commits},
      {"controllerRestarts", k.ControllerRestarts},
      {"powerUps", k.PowerUps},
      {"flash", blocks},
  };
  return j.dump(1) + "\n";
}

std::optional<TLoggerState> StateFromJson(const std::string& text, std::string& error) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    if (j.at("schema").get<int>() != kStateSchema) {
      error = "unknown state schema";
      return std::nullopt;
    }
    TLoggerState s;
    s.Identity.LoggerClass = j.at("class").get<uint16_t>();
    s.Identity.LoggerVersion = j.at("loggerVersion").get<uint16_t>();
    s.Identity.Platform = j.at("platform").get<uint16_t>();
    s.Identity.Print = j.at("print").get<uint16_t>();
    s.Identity.ControllerVersion = j.at("controllerVersion").get<uint16_t>();
    const auto phase = PhaseOf(j.at("phase").get<std::string>());
    if (!phase) {
      error = "unknown phase";
      return std::nullopt;
    }
    s.Kept.Phase = *phase;
    s.Kept.ProgrammingBegun = j.at("programmingBegun").get<uint64_t>();
    s.Kept.ProgrammingEnded = j.at("programmingEnded").get<uint64_t>();
    s.Kept.Commits = j.at("commits").get<uint64_t>();
    s.Kept.ControllerRestarts = j.at("controllerRestarts").get<uint64_t>();
    s.Kept.PowerUps = j.at("powerUps").get<uint64_t>();
    for (const auto& block : j.at("flash")) {
      const auto address = block.at("address").get<uint32_t>();
      const auto data = block.at("data").get<std::string>();
      // With exactly 128 hex digits assured, each stoul call below gets two valid digits and can't
      // throw an exception that the JSON handler would miss.
      if (address % TFlash::kBlock != 0 || data.size() != 2 * TFlash::kBlock ||
          data.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        error = "bad flash block at " + std::to_string(address);
        return std::nullopt;
      }
      uint8_t bytes[TFlash::kBlock];
      for (size_t i = 0; i < TFlash::kBlock; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
      // An aligned address can still lie past the end: 65536 is a multiple of 64, yet leaves no
      // room for 64 bytes.
      if (!s.Kept.Flash.Write(address, bytes, TFlash::kBlock)) {
        error = "flash block outside the flash at " + std::to_string(address);
        return std::nullopt;
      }
    }
    return s;
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

std::optional<TLoggerState> LoadState(const std::string& path, std::string& error) {
  error.clear();
  std::error_code ec;
  // Returning with the error still empty tells the caller that the file is missing, not
  // unreadable. If the existence check itself fails, the attempt to open the file decides.
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto state = StateFromJson(text.str(), error);
  if (!state) error = path + ": " + error;
  return state;
}

bool SaveState(const std::string& path, const TLoggerState& state, std::string& error) {
  return WriteFileAtomically(path, StateToJson(state), error, true);
}

}  // namespace sim
