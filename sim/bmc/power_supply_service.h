// The power supplies as the BMC reads them over PMBus: NetFn 0x36 Cmd 0x06 with the enterprise
// bytes, a property code and the supply's index. Answers are the enterprise bytes followed by the
// property: code 2 presence (one byte), 6 manufacturer and 7 model (text), 8 maximum output power
// in watts (16 bits, low byte first), 12 the asset number and serial (text, space between).
//
// Board keys, under "bmc": "power_supplies": [{"present": true, "manufacturer": "DELTA",
// "model": "DPS-800AB-5 B", "max_power": 800, "serial": "PS0A123456 D8A19C0001",
// "failing": [6]}]; a supply not listed is absent. "failing" lists property codes whose read
// ends with an error completion for that supply. Command names: psu_presence,
// psu_manufacturer, psu_model, psu_max_power, psu_serial (any other code: psu_property).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "sim/bmc/bmc_service.h"

namespace sim {

class PowerSupplyService : public BmcService {
public:
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  void Configure(const nlohmann::json& D) override;
  std::vector<std::string> Facts() const override;

  struct Supply {
    bool Present = false;
    std::string Manufacturer, Model, Serial;
    uint16_t MaxPower = 0;
    std::set<uint8_t> Failing;
  };
  std::vector<Supply> Supplies;
};

} // namespace sim
