// The way from the processor to the BMC's display controller, as it stands at power-on, before
// any firmware numbered its buses: the PCH root port 00:1C.2, the BMC's PCI Express-to-PCI
// bridge behind it and the display controller behind that. The bridges route configuration
// cycles by their bus-number registers, forward memory by their windows and the legacy VGA
// ranges by Bridge Control's VGA Enable, each gated by its Command register; the controller
// answers only what reaches it. Also the LPC bridge's ACPI base and the ACPI power-management
// timer, which run on the simulator's clock.
//
// Board keys: "video" and "acpi" (boards/README.md).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/machine/machine.h"
#include "sim/video/display_controller.h"

namespace sim {

// A type-1 header that starts with its bus numbers, windows and enables at 0.
class PathBridge : public ConfigSpace {
public:
  PathBridge(uint16_t VendorId, uint16_t DeviceId, uint8_t HeaderType);
  uint8_t Secondary() const { return Bytes[0x19]; }
  uint8_t Subordinate() const { return Bytes[0x1A]; }
  bool RoutesBus(uint8_t Bus) const;
  bool ForwardsMemory(uint64_t Address) const;
  bool ForwardsVgaIo() const;
  bool ForwardsVgaMemory() const;

private:
  uint64_t Reg(uint16_t Offset, uint8_t Width) const;
};

struct VideoPath {
  std::shared_ptr<PathBridge> RootPort, Bridge;
  std::shared_ptr<DisplayController> Display;
};

inline constexpr uint8_t kVideoBridgeBus = 0x30;
inline constexpr uint8_t kVideoControllerBus = 0x31;

// A number of a board section: 48, "0x30" or "16M". Throws std::runtime_error naming Key.
uint64_t BoardValue(const nlohmann::json& Section, const std::string& Key, uint64_t Default);

// Builds the board's "video" section into TheMachine. Throws std::runtime_error on a bad value.
VideoPath BuildVideoPath(const nlohmann::json& Video, Machine& TheMachine);

// The LPC bridge at 00:1F.0 and the 24-bit ACPI timer at its ACPI base + 8, counting at
// 3.579545 MHz on the machine's clock once ACPI decode (register 0x44 bit 7) is on. Acpi is the
// board's "acpi" section (may be null).
void BuildAcpiTimer(const nlohmann::json& Acpi, Machine& TheMachine);
inline constexpr uint64_t kAcpiTimerHz = 3579545;
// What the timer reads at simulated time Ns.
uint32_t AcpiTimerValue(uint64_t Ns);

// Both, as a board asks for them (called when the machine is built).
void BuildBoardVideo(const nlohmann::json& Board, Machine& TheMachine);

} // namespace sim
