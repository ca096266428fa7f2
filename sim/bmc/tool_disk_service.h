// The BMC's maintenance tool (iVORA) and its virtual USB disk: the option in the BMC's pages,
// the tool's boot-once setting, and switching the disk off with the readiness poll after it.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/bmc/bmc_service.h"

namespace sim {

// NetFn 0x36 Cmd 0x0B 3C 5A 00 14: the option (answer: enterprise bytes and the option byte).
// NetFn 0x36 Cmd 0x09 3C 5A 00 15: clear boot once.
// NetFn 0x36 Cmd 0x09 E6 2B 00 08 00: switch the disk off; 08 02: is it done (answer byte 3,
// ReadyData: 1 while the switch is under way, 0 once done).
//
// Board keys, under "ivora": "option" (the option byte, default 0), "boot_once" (whether the
// tool is set to boot once, default false), "not_ready_polls" (polls answered 1 after each
// switch-off, default 0), "never_ready" (every poll answers 1).
class ToolDiskService : public BmcService {
public:
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) const override;
  void Configure(const nlohmann::json& D) override;
  void Describe(nlohmann::json& D) const override;
  std::vector<std::string> Facts() const override;

  uint8_t Option = 0;
  bool BootOnce = false;
  int NotReadyPolls = 0;
  bool NeverReady = false;
  bool SwitchedOff = false; // the BIOS had the disk switched off

private:
  int PollsLeft_ = 0;
  bool Known_ = false; // the board set the tool up or the BIOS asked about it
};

} // namespace sim
