// Boards that boot only MemTestSmm, and a client run while the SMM phase is up (the time of a
// running operating system).
#pragma once

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/session.h"
#include "tools/memtest_client.h"

namespace fixture {

// The default board's memory: two sockets, four channels of four 4 GiB ranks each.
inline nlohmann::json DefaultMemory() {
  std::ifstream In(std::string(VYR_SOURCE_DIR) + "/boards/default.json");
  return nlohmann::json::parse(In, nullptr, true, true).at("memory");
}

// One socket, one channel, one 2 GiB rank: rank address and system address are the same.
inline nlohmann::json OneRankMemory() {
  return {{"sockets", 1},
          {"regions", {{{"size", "2GiB"}, {"channels", {0}}}}},
          {"ranks", {{{"ranks", {0}}, {"rank_size", "2GiB"}}}}};
}

inline nlohmann::json MemTestBoard(nlohmann::json Memory, nlohmann::json Extra = {}) {
  nlohmann::json B = {{"name", "memtest"},
                      {"modules", {"MemTestSmm"}},
                      {"memory", std::move(Memory)},
                      {"max_boots", 1}};
  if (Extra.is_object()) {
    B.update(Extra);
  }
  return B;
}

// A conventional-memory descriptor.
inline nlohmann::json Conventional(uint64_t Start, uint64_t Bytes) {
  return {{"type", 7}, {"start", Start}, {"pages", Bytes / 4096}};
}

struct Service {
  memtest::Client& Client;
  sim::SmmCore& Smm;
  sim::Machine& Machine;
  sim::DramModel& Dram;
};

// Boots Board and runs Body with a client; the DIMMs carry the board's memory faults.
inline void WithService(const nlohmann::json& Board, const std::function<void(Service&)>& Body) {
  sim::Session S(sim::Board::FromJson(Board), VYR_MODULE_DIR);
  bool Ran = false;
  S.AfterBoot = [&](sim::DxeCore& Core, sim::Machine& M, sim::SmmCore* Smm) {
    ASSERT_NE(Smm, nullptr);
    memtest::Client C(Core, M, *Smm);
    sim::DramModel& Dram = C.InstallDram(sim::ParseDramFaults(Board));
    Service Svc{C, *Smm, M, Dram};
    Body(Svc);
    Ran = true;
  };
  const auto Reports = S.Run(1);
  ASSERT_TRUE(Ran) << (Reports.empty() || Reports[0].Started.empty() ? "no boot"
                                                                     : Reports[0].Started[0]);
}

} // namespace fixture
