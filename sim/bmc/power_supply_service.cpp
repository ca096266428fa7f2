/*
 * Answers the BMC's OEM power-supply property reads from a list of supplies set up by the board
 * description. Name claims a request by its NetFn, command and enterprise bytes and names it by
 * property code. Answer then builds the reply from Supplies, while Decode and Facts describe
 * requests and the configured state. Configure replaces the list only when the board gives
 * "power_supplies".
 */
#include "sim/bmc/power_supply_service.h"

#include <cstdio>

#include "sim/board/board_format.h"

namespace sim {

namespace {

// Maps a property code to its command name; codes without a name of their own share psu_property,
// and Answer rejects those with 0xCC.
const char* PropertyName(uint8_t Code) {
  switch (Code) {
  case 2:
    return "psu_presence";
  case 6:
    return "psu_manufacturer";
  case 7:
    return "psu_model";
  case 8:
    return "psu_max_power";
  case 12:
    return "psu_serial";
  default:
    return "psu_property";
  }
}

} // namespace

std::string PowerSupplyService::Name(uint8_t NetFn, uint8_t Cmd,
                                     const std::vector<uint8_t>& R) const {
  // Requests shorter than the three enterprise bytes are left to other services. The property code
  // is optional here, so a short request still gets a name and reaches Answer's length check.
  if (NetFn != 0x36 || Cmd != 0x06 || R.size() < 3 || R[0] != 0xE6 || R[1] != 0x2B ||
      R[2] != 0x00) {
    return "";
  }
  return R.size() < 4 ? "psu_property" : PropertyName(R[3]);
}

void PowerSupplyService::Configure(const nlohmann::json& D) {
  if (!D.contains("power_supplies")) {
    return;
  }
  Supplies.clear();
  for (const auto& J : D["power_supplies"]) {
    CheckKeys(J, {"present", "manufacturer", "model", "serial", "max_power", "failing"},
              "bmc.power_supplies");
    Supply S;
    S.Present = J.value("present", true);
    S.Manufacturer = J.value("manufacturer", "");
    S.Model = J.value("model", "");
    S.Serial = J.value("serial", "");
    const unsigned Power = J.value("max_power", 0u);
    // max_power is read as unsigned so that values past 16 bits are caught here instead of
    // wrapping in the cast below.
    if (Power > 0xFFFF) {
      throw std::runtime_error("power supply max_power above 65535 W");
    }
    S.MaxPower = static_cast<uint16_t>(Power);
    for (unsigned Code : J.value("failing", std::vector<unsigned>{})) {
      S.Failing.insert(static_cast<uint8_t>(Code));
    }
    Supplies.push_back(S);
  }
}

BmcReply PowerSupplyService::Answer(const std::string&, const std::vector<uint8_t>& R) {
  BmcReply Reply;
  if (R.size() != 5) {
    Reply.CompletionCode = 0xC7; // request data length invalid
    return Reply;
  }
  const uint8_t Code = R[3];
  const uint8_t Index = R[4];
  // An index past the list means no supply at all: presence reads 0 and the other known codes
  // answer 0xCB.
  const Supply* S = Index < Supplies.size() ? &Supplies[Index] : nullptr;
  // Failure is checked before the code is, so a failing code outside the known set still answers
  // 0xCE.
  if (S != nullptr && S->Failing.count(Code) != 0) {
    Reply.CompletionCode = 0xCE; // the supply did not answer on PMBus
    return Reply;
  }
  Reply.Data = {0xE6, 0x2B, 0x00};
  const bool Present = S != nullptr && S->Present;
  auto Text = [&](const std::string& T) {
    Reply.Data.insert(Reply.Data.end(), T.begin(), T.end());
  };
  switch (Code) {
  case 2:
    Reply.Data.push_back(Present ? 1 : 0);
    return Reply;
  case 6:
  case 7:
  case 8:
  case 12:
    if (!Present) {
      Reply = BmcReply{true, 0xCB, {}}; // requested data not present
      return Reply;
    }
    if (Code == 6) {
      Text(S->Manufacturer);
    } else if (Code == 7) {
      Text(S->Model);
    } else if (Code == 12) {
      Text(S->Serial);
    } else {
      // Low byte first: 800 W, 0x0320, goes out as 20 03.
      Reply.Data.push_back(static_cast<uint8_t>(S->MaxPower));
      Reply.Data.push_back(static_cast<uint8_t>(S->MaxPower >> 8));
    }
    return Reply;
  default:
    return BmcReply{true, 0xCC, {}}; // invalid data field
  }
}

std::string PowerSupplyService::Decode(const std::string& Name,
                                       const std::vector<uint8_t>& R) const {
  if (R.size() < 5) {
    return "OEM power-supply property read: short request of " + std::to_string(R.size()) +
           " bytes";
  }
  char T[120];
  std::snprintf(T, sizeof(T), "OEM power-supply property read (%s): code %u of supply %u%s",
                Name.c_str(), R[3], R[4], R.size() == 5 ? "" : ", request not 5 bytes");
  return T;
}

std::vector<std::string> PowerSupplyService::Facts() const {
  std::vector<std::string> Out;
  for (size_t I = 0; I < Supplies.size(); I++) {
    const Supply& S = Supplies[I];
    Out.push_back("power supply " + std::to_string(I) + ": " +
                  (S.Present
                       ? S.Manufacturer + " " + S.Model + ", " + std::to_string(S.MaxPower) + " W"
                       : std::string("absent")));
  }
  return Out;
}

} // namespace sim
