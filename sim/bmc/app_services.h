// Application commands of the system interface (NetFn 0x06): Get Device ID, which a platform's
// transport sends to find the BMC, and the ACPI power state the host reports as it boots.
#pragma once

#include <optional>

#include "sim/bmc/bmc_service.h"

namespace sim {

class AppServices : public BmcService {
public:
  explicit AppServices(Bmc& Owner) : Owner_(Owner) {}
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) const override;
  std::vector<std::string> Facts() const override;

  // Set ACPI Power State whose system state is S0/G0 (working): the host has started a boot.
  static bool IsPowerOnReport(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R);

  std::optional<uint8_t> SystemPowerState; // as last set, without the "set" bit

private:
  Bmc& Owner_;
};

} // namespace sim
