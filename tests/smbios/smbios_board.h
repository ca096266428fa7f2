// Boards for the SMBIOS driver's scenarios: the driver alone on a board with processors, DIMMs,
// power supplies and slots as each test describes them.
#pragma once

#include <string>
#include <vector>

#include "sim/bmc/cpu_dimm_inventory.h"
#include "tests/support/board_fixture.h"

namespace smbios_test {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Extra's keys replace or add to the default processor's version, speed, cores and threads.
inline json Processor(const std::string& Version = "Intel(R) Xeon(R) CPU E5-2680 v3 @ 2.50GHz",
                      json Extra = json::object()) {
  json P = {{"version", Version}, {"speed", 2500}, {"cores", 12}, {"threads", 24}};
  P.update(Extra);
  return P;
}
inline json EmptySocket() {
  return {{"populated", false}};
}

// Boots once at construction; Reports keeps the reports from that run, and the accessors read the
// last one.
struct Booted {
  // Extra is merged into the board (keys "smbios", "slots", "pci", "bmc", ...).
  explicit Booted(json Extra)
      : S(sim::Board::FromJson(BoardJson(std::move(Extra))), VYR_MODULE_DIR) {
    Reports = S.Run();
  }
  // Static, so a test can check that a board is rejected without booting it; update replaces whole
  // top-level keys, so an Extra "bmc" replaces the fixture's empty BMC state.
  static json BoardJson(json Extra) {
    json B = fixture::Board({"SmbiosBmcDxe"}, json::array());
    B.update(Extra);
    return B;
  }
  // Request bytes of each exchange of Command, in transcript order.
  std::vector<Bytes> Sent(const std::string& Command) const {
    std::vector<Bytes> Out;
    for (const auto& E : fixture::Exchanges(S, Command)) {
      Out.push_back(E.Request);
    }
    return Out;
  }
  std::vector<std::string> Lines() const { return fixture::Printed(S, "SmbiosBmcDxe"); }
  bool Printed(const std::string& Line) const { return fixture::HasLine(Lines(), Line); }
  const sim::SmbiosTable& Table() const { return *Reports.back().Smbios; }
  // Records of this type from other producers are left out, so counts cover only this driver's
  // records.
  std::vector<const sim::SmbiosTable::Record*> Added(uint8_t Type) const {
    std::vector<const sim::SmbiosTable::Record*> Out;
    for (const auto* R : Table().OfType(Type)) {
      if (R->Producer == "SmbiosBmcDxe")
        Out.push_back(R);
    }
    return Out;
  }
  const sim::CpuDimmInventory& Inventory() const {
    return S.TheBmc.Service<sim::CpuDimmInventory>();
  }
  bool Clean() const { return Reports.back().Leaks.empty(); }
  sim::Session S;
  std::vector<sim::BootReport> Reports;
};

// Half-open range [From, To); To must not exceed R.size().
inline Bytes Slice(const Bytes& R, size_t From, size_t To) {
  return Bytes(R.begin() + From, R.begin() + To);
}

} // namespace smbios_test
