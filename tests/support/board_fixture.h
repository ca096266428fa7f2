// Helpers for board scenarios: a small board built in the test, booted through the same
// session as `vyrsim`, with the modules' host builds loaded as images.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/session.h"

namespace fixture {

inline constexpr const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
inline constexpr const char* kPolicyGuid = "43CDCC8E-96B4-48CF-B9A0-B5EE9C7FD561";
inline constexpr const char* kRecoveryGuid = "5D8B6E77-03A3-4C70-A36C-294184536C73";

// A "Setup" variable of Size bytes with the given bytes set.
inline nlohmann::json SetupVariable(nlohmann::json Bytes, size_t Size = 1081) {
  return {{"name", "Setup"},
          {"guid", kSetupGuid},
          {"attributes", 7},
          {"size", Size},
          {"bytes", std::move(Bytes)}};
}

// A board that boots only the named modules.
inline nlohmann::json Board(std::vector<std::string> Modules, std::vector<nlohmann::json> Variables,
                            nlohmann::json BmcState = nlohmann::json::object()) {
  return {{"name", "test"},
          {"modules", std::move(Modules)},
          {"variables", std::move(Variables)},
          {"bmc", std::move(BmcState)},
          {"max_boots", 3}};
}

// Text the given module printed, one entry per line, in order.
inline std::vector<std::string> Printed(const sim::Session& S, const std::string& Module) {
  std::vector<std::string> Out;
  const std::string Tag = "] " + Module + ": ";
  for (const auto& L : S.TheLog.Lines()) {
    auto At = L.find(Tag);
    if (At != std::string::npos) {
      Out.push_back(L.substr(At + Tag.size()));
    }
  }
  return Out;
}

inline bool HasLine(const std::vector<std::string>& Lines, const std::string& Line) {
  for (const auto& L : Lines) {
    if (L == Line)
      return true;
  }
  return false;
}

// Messages without a line end run on into the next message, as on a serial console.
inline bool HasText(const std::vector<std::string>& Lines, const std::string& Text) {
  for (const auto& L : Lines) {
    if (L.find(Text) != std::string::npos)
      return true;
  }
  return false;
}

// Bytes of a variable, empty when it does not exist.
inline std::vector<uint8_t> VariableBytes(const sim::Session& S, const std::string& Name,
                                          const char* Guid) {
  const sim::Variable* V = S.Variables.Find(sim::Utf8ToUtf16(Name), *sim::ParseGuid(Guid));
  return V == nullptr ? std::vector<uint8_t>{} : V->Data;
}

// Exchanges of one command (by the BMC's name for it) in the transcript.
inline std::vector<sim::BmcExchange> Exchanges(const sim::Session& S, const std::string& Command) {
  std::vector<sim::BmcExchange> Out;
  for (const auto& E : S.TheBmc.Transcript()) {
    if (S.TheBmc.CommandName(E.NetFn, E.Cmd, E.Request) == Command)
      Out.push_back(E);
  }
  return Out;
}

} // namespace fixture
