#pragma once
// A small model of a logger with its SD controller, enough to drive a whole
// update run: identification, routed frames, transfer words, controller
// requests, record commit/fetch into a flash map, restart.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "tests/engine/fake_port.h"

namespace enginetest {

struct TDeviceModel {
  // Logger.
  uint16_t deviceClass = 26117;
  uint16_t deviceVersion = 0x0203;
  uint8_t routeCheckByte0 = 0;
  // Controller identification: magic 6,0,0,5, platform, print, version, 2 spare bytes.
  std::array<uint8_t, 12> ident{6, 0, 0, 5, 0, 11, 0, 17, 2, 10, 0xAA, 0x55};
  // Statuses; a queue gives one value per use, then 0.
  uint8_t startStatus = 0;
  uint8_t identFetchStatus = 0;
  uint8_t beginStatus = 0;
  std::deque<uint8_t> endStatuses;
  std::deque<uint8_t> commitStatuses;
  std::deque<uint8_t> pollStatuses;
  // The next this many record fetches come back with one data byte changed.
  int corruptFetches = 0;

  // State and what happened.
  std::array<std::array<uint8_t, 4>, 17> words{};
  std::map<uint16_t, std::array<uint8_t, 64>> flash;  // committed records by address
  std::vector<uint8_t> requests;                       // controller request values, in order
  int commits = 0;
  int restarts = 0;  // sub-command 1 after the end request
  bool ended = false;
  uint16_t lastAddress = 0;

  static uint8_t Next(std::deque<uint8_t>& q) {
    if (q.empty()) return 0;
    const uint8_t v = q.front();
    q.pop_front();
    return v;
  }
  uint8_t Byte(int k) const { return words[static_cast<size_t>(k / 4)][static_cast<size_t>(k % 4)]; }

  std::vector<uint8_t> operator()(const TFrame& f) {
    if (f == TFrame{}) return {};  // link reset: nothing to answer
    const uint8_t cmd = f[0] & 0x7F;
    if (cmd == 1)
      return Reply(0, 0, static_cast<uint8_t>(deviceClass >> 8), static_cast<uint8_t>(deviceClass & 0xFF),
                   static_cast<uint8_t>(deviceVersion >> 8), static_cast<uint8_t>(deviceVersion & 0xFF));
    const bool routed = (cmd == 2 && f[1] == 200) || (cmd == 5 && f[1] == 20);
    if (!routed) return Reply(0xFF);
    const uint8_t sub = f[2];
    if (sub == 0) return Reply(routeCheckByte0);
    if (sub >= 0x80 && sub <= 0x90) {
      // Reading and storing look alike: answer the old content, then store.
      auto& w = words[sub - 0x80];
      std::vector<uint8_t> r = Reply(0, 0, 0, static_cast<uint8_t>(~w[0]), static_cast<uint8_t>(~w[1]),
                                     static_cast<uint8_t>(~w[2]), static_cast<uint8_t>(~w[3]));
      w = {f[3], f[4], f[5], f[6]};
      return r;
    }
    if (sub == 11) return Reply(0, Commit(f[6]));
    if (sub == 10) return Reply(0, Fetch(f[6]));
    if (sub == 1 && ended) ++restarts;
    return Reply();
  }

  uint8_t Commit(uint8_t n) {
    if (n == 5 && Byte(0) == 1 && Byte(1) == 0 && Byte(2) == 0 && Byte(3) == 5) {
      const uint8_t v = Byte(4);
      requests.push_back(v);
      if (v == 32) return startStatus;
      if (v == 49) return beginStatus;
      if (v == 50) {
        const uint8_t s = Next(endStatuses);
        ended = s == 0;
        return s;
      }
      return 0xEE;
    }
    if (n == 68) {
      const uint8_t s = Next(commitStatuses);
      if (s != 0) return s;
      ++commits;
      lastAddress = static_cast<uint16_t>(Byte(1) << 8 | Byte(2));
      auto& data = flash[lastAddress];
      for (int k = 0; k < 64; ++k) data[static_cast<size_t>(k)] = Byte(4 + k);
      return 0;
    }
    return 0xEE;
  }

  uint8_t Fetch(uint8_t n) {
    if (n == 10) {
      for (int k = 0; k < 12; ++k) words[static_cast<size_t>(k / 4)][static_cast<size_t>(k % 4)] = ident[static_cast<size_t>(k)];
      return identFetchStatus;
    }
    if (n == 68) {
      const uint8_t s = Next(pollStatuses);
      if (s != 0) return s;
      std::array<uint8_t, 68> rec{64, static_cast<uint8_t>(lastAddress >> 8), static_cast<uint8_t>(lastAddress & 0xFF), 0};
      const auto& data = flash[lastAddress];
      std::copy(data.begin(), data.end(), rec.begin() + 4);
      if (corruptFetches > 0) {
        --corruptFetches;
        rec[20] ^= 0x01;
      }
      for (int k = 0; k < 68; ++k) words[static_cast<size_t>(k / 4)][static_cast<size_t>(k % 4)] = rec[static_cast<size_t>(k)];
      return 0;
    }
    return 0xEE;
  }
};

}  // namespace enginetest
