/*
 * Models chassis power. Get Chassis Status reports the PowerOn flag. Chassis Control validates the
 * action, updates PowerOn, counts the request and passes the action to OnControl when it is set.
 * Facts stays empty until at least one control request has succeeded.
 */
#include "sim/bmc/chassis_services.h"

namespace sim {

namespace {
const char* ActionName(uint8_t Action) {
  static const char* const Names[] = {"power down",           "power up",
                                      "power cycle",          "hard reset",
                                      "diagnostic interrupt", "soft shutdown"};
  // Values above 5 get a placeholder name.
  return Action < 6 ? Names[Action] : "unknown action";
}
} // namespace

// --- Chassis status and control ---

std::string ChassisPower::Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>&) const {
  if (NetFn != 0x00)
    return "";
  return Cmd == 0x01 ? "chassis_status" : Cmd == 0x02 ? "chassis_control" : "";
}

BmcReply ChassisPower::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  if (Name == "chassis_status") {
    if (!R.empty())
      return BmcReply{true, 0xC7, {}};
    // Current power state, last power event, misc. chassis state.
    return BmcReply{true, 0, {static_cast<uint8_t>(PowerOn ? 0x01 : 0x00), 0x00, 0x00}};
  }
  if (R.size() != 1)
    return BmcReply{true, 0xC7, {}};
  // Only the low four bits select the action, and values 6 to 15 get 0xCC. Actions 3 and 4 leave
  // PowerOn as it is but are still counted and passed on.
  const uint8_t Action = R[0] & 0x0F;
  if (Action > 5)
    return BmcReply{true, 0xCC, {}};
  if (Action == 0 || Action == 5)
    PowerOn = false;
  else if (Action == 1 || Action == 2)
    PowerOn = true;
  Actions++;
  if (OnControl)
    OnControl(Action);
  return BmcReply{};
}

std::string ChassisPower::Decode(const std::string& Name, const std::vector<uint8_t>& R) const {
  if (Name == "chassis_status")
    return "Get Chassis Status";
  return std::string("Chassis Control: ") + (R.size() == 1 ? ActionName(R[0] & 0x0F) : "(bad)");
}

std::vector<std::string> ChassisPower::Facts() const {
  if (Actions == 0)
    return {};
  return {std::string("chassis power: ") + (PowerOn ? "on" : "off") + ", " +
          std::to_string(Actions) + " control request(s)"};
}

} // namespace sim
