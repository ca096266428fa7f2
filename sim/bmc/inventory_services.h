// The PCIe inventory reports the firmware sends once PCI enumeration is complete (NetFn 0x36
// Cmd 0x0B): sub-command 0x1D (identity of one card), 0x15 (MAC addresses of one controller's
// ports) and 0x06 (which switch-card slots hold a Q7 card). The BMC keeps what it receives as
// its inventory: cards by slot, MAC addresses by port, Q7 presence.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <tuple>

#include "sim/bmc/bmc_service.h"

namespace sim {

class PcieInventory : public BmcService {
public:
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) const override;
  std::vector<std::string> Facts() const override;

  struct Card {
    uint8_t Index = 0;
    uint16_t Slot = 0;
    uint16_t VendorId = 0, DeviceId = 0, SubsystemVendorId = 0, SubsystemId = 0;
    uint8_t Secondary = 0, Subordinate = 0;
    uint8_t LinkWidth = 0, LinkSpeed = 0, MaxSpeed = 0, MaxSpeedCode = 0;
    bool Onboard() const { return Index == 0; }
  };
  struct Port {
    uint8_t Slot = 0; // low byte of the slot number; 0 for onboard ports
    uint8_t Number = 0;
    std::array<uint8_t, 6> Mac{};
  };

  // Cards by (add-in, slot, root port's secondary bus), so the onboard I350 lists first; a card
  // reported again replaces its entry.
  std::map<std::tuple<bool, uint16_t, uint8_t>, Card> Cards;
  // Ports by (slot byte, port number).
  std::map<std::pair<uint8_t, uint8_t>, Port> Ports;
  std::optional<uint8_t> Q7Presence;

  // The inventory as the BMC's web page lists it.
  std::string Page() const;

  static Card ParseCard(const std::vector<uint8_t>& R);
};

} // namespace sim
