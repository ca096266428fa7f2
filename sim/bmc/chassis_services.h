// The chassis power: Get Chassis Status (NetFn 0x00 Cmd 0x01) and Chassis Control (NetFn 0x00
// Cmd 0x02).
#pragma once

#include <functional>

#include "sim/bmc/bmc_service.h"

namespace sim {

// Chassis Control actions: 0 power down, 1 power up, 2 power cycle, 3 hard reset, 4 diagnostic
// interrupt, 5 soft shutdown. Whoever runs the host (the simulated boot, a QEMU guest) sets
// OnControl to carry the action out; the service keeps the power state either way.
class ChassisPower : public BmcService {
public:
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::vector<std::string> Facts() const override;

  bool PowerOn = true;
  int Actions = 0; // chassis control requests carried out
  std::function<void(uint8_t Action)> OnControl;
};

} // namespace sim
