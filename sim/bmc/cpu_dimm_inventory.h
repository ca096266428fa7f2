// The processor and DIMM records the firmware sends at boot (NetFn 0x36 Cmd 0x0B E6 2B 00,
// sub-command 0x04: one processor, 97 bytes; 0x05: one DIMM, 54 bytes). The BMC keeps the last
// record of each processor number and DIMM slot and lists them on its inventory page.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/bmc/bmc_service.h"

namespace sim {

class CpuDimmInventory : public BmcService {
public:
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::vector<std::string> Facts() const override;

  struct Processor {
    uint8_t Number = 0;
    std::string Version;
    uint16_t Characteristics = 0, SpeedMHz = 0;
    uint16_t CacheSizes[3] = {};
    uint8_t Cores = 0, CoresEnabled = 0, Threads = 0;
  };
  struct Dimm {
    uint8_t Socket = 0, Slot = 0, Channel = 0, Index = 0;
    std::string PartNumber;
    uint8_t MemoryType = 0, Attributes = 0;
    uint16_t VendorWord = 0;
    uint32_t Size = 0;
    uint16_t ConfiguredSpeed = 0, Speed = 0;
    uint8_t Ecc = 0;
  };
  static Processor ParseProcessor(const std::vector<uint8_t>& R);
  static Dimm ParseDimm(const std::vector<uint8_t>& R);

  std::map<uint8_t, Processor> Processors; // by processor number
  std::map<uint8_t, Dimm> Dimms;           // by slot number

  // The processors and DIMMs as the BMC's web page lists them.
  std::string Page() const;
};

} // namespace sim
