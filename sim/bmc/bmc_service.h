// One family of IPMI commands that the simulated BMC answers. A service names the requests it
// knows, answers them, decodes them for the transcript and keeps the state they touch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct BmcReply {
  bool Answered = true;       // false: no answer at all
  uint8_t CompletionCode = 0; // non-zero: an error completion, no data
  std::vector<uint8_t> Data;  // bytes after the completion code
};

class Bmc;

class BmcService {
public:
  virtual ~BmcService() = default;
  // The command's name when this service answers the request, else an empty string.
  virtual std::string Name(uint8_t NetFn, uint8_t Cmd,
                           const std::vector<uint8_t>& Request) const = 0;
  virtual BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& Request) = 0;
  virtual std::string Decode(const std::string& Name,
                             const std::vector<uint8_t>& Request) const = 0;
  virtual std::string DecodeAnswer(const std::string&, const std::vector<uint8_t>&) const {
    return "";
  }
  // The board's "bmc" section; a service reads its own keys.
  virtual void Configure(const nlohmann::json&) {}
  // Writes the state that Configure reads back into a "bmc" section, so that a board file can
  // start a BMC where this one stands.
  virtual void Describe(nlohmann::json&) const {}
  virtual void SystemReset() {}
  virtual std::vector<std::string> Facts() const { return {}; }
  // The "set in progress" answer of a command that has one (the "stuck_in_progress" fault).
  virtual std::optional<BmcReply> InProgress(const std::string&) const { return std::nullopt; }
};

// Every service the BMC offers, in the order requests are offered to them.
std::vector<std::unique_ptr<BmcService>> MakeBmcServices(Bmc& Owner);

// Helpers shared by the services.
std::string HexBytes(const std::vector<uint8_t>& Bytes, const char* Prefix = "");
// Hex bytes, two digits each, spaces optional; an error names Where.
std::vector<uint8_t> ParseHexBytes(const std::string& Text, const std::string& Where = "bmc");

} // namespace sim
