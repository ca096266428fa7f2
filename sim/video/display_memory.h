// The display controller's memory side, as the host reaches it through the register window:
// system control (0x1E6E2000, behind its key) with the straps and the scratch register that CRD0
// mirrors, the memory controller (0x1E6E0000, behind its key or, on the older generation, the
// MC100 handshake), the DRAM at 0x40000000 with as many address lines as the board's chip has,
// and the delay lines and test engine of the DRAM interface.
//
// The board chooses where the passing windows lie (DLL, PHY phase, DQS input delay, per data line
// read delay, DQS gate, the older generation's single delay), so calibration has a known right
// answer: TimingPasses() says whether the delays programmed now make every data line pass. The
// test engine's verdict per data line follows the same windows; it takes simulated time in
// proportion to its length, and each read through the window costs a microsecond.
//
// Board keys: "video" -> "dram" (boards/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Clock;

// A range of taps, both ends included; Lo > Hi on a circular range (the DLL) wraps past the end.
// Hi < 0: no window at all.
struct TapWindow {
  int Lo = 0, Hi = -1;
  bool Empty() const { return Hi < Lo; }
  bool Contains(int Tap) const { return Tap >= Lo && Tap <= Hi; }
};

struct DisplayMemoryOptions {
  uint8_t Revision = 0x30;
  bool InitialisedByBmc = true; // the scratch register (and CRD0) reads 0xC0 from power-on
  std::optional<uint8_t> Crd0;  // CRD0 bits 7:6 from power-on instead, e.g. 0x80
  bool Ddr2 = false;            // SC70 bit 24
  uint8_t ChipCode = 0;         // SC70 bits 26:25
  bool SlowPllStrap = false;    // SC70 bit 23
  uint32_t DramBytes = 256U << 20;
  bool Phy = true; // MC04 bit 10 exists (default: revision 0x30 and above)
  uint32_t Mc7c = 0;
  std::optional<uint32_t> Mc120;  // what MC120 reads, whatever is written (older generation)
  std::optional<uint8_t> DllTaps; // what MC64 bits 7:0 read, whatever is written
  // Windows.
  TapWindow Dll{24, 60};     // circular, over the DLL period (MC64 bits 7:0)
  std::vector<int> DllExact; // taps inside Dll where the status reads exactly 0x96
  int PhyBest = 20, PhyHalfWidth = 3;
  int DqsBest = 8, DqsEdge = 0;
  std::array<TapWindow, 16> Lines;     // read-delay window of each data line at the best DQS delay
  std::array<int, 2> GateLast{15, 15}; // DQS gate steps 0..GateLast[s] pass; -1: none
  TapWindow Legacy{30, 70};            // older generation's delay
  // Faults.
  bool EngineStuck = false, PhyStuck = false, Mc100Stuck = false, McUnlockStuck = false;
  bool CompletionStuck = false;           // writes to the scratch register never show in CRD0 bit 6
  uint32_t ScAnswerAfter = 0;             // SC00 reads 0 this many times after the key before 1
  std::map<uint32_t, uint32_t> Registers; // other internal registers at power-on

  DisplayMemoryOptions();
};

// The board's "dram" keys (with "initialised_by_bmc" and "internal" of "video"). Throws
// std::runtime_error on a value the model cannot take.
DisplayMemoryOptions DisplayMemoryOptionsFromJson(const nlohmann::json& Video, uint8_t Revision);

class DisplayMemory {
public:
  DisplayMemory(const DisplayMemoryOptions& Options, const Clock* TheClock);

  static constexpr uint32_t kMcBase = 0x1E6E0000, kScBase = 0x1E6E2000, kDramBase = 0x40000000;
  static constexpr uint32_t kScKey = 0x5E3C7D91, kMcKey = 0x2B7E4A16;

  uint32_t Read(uint32_t Address);
  void Write(uint32_t Address, uint32_t Value);
  // What a register holds now, without the side effects of a read.
  uint32_t Peek(uint32_t Address) const;

  // CRD0 bits 7:6: the scratch register's top bits.
  uint8_t Crd0() const;
  // Whether video memory keeps what is written: the BMC brought it up, or a POST signalled
  // completion with delays that pass.
  bool Works() const;
  // Whether the delays programmed now make every data line pass; Why() says what fails.
  bool TimingPasses() const;
  std::string Why() const;
  // The size code the DRAM needs (MC04 bits 1:0), and the read window of a byte lane with the
  // DQS delay and trims programmed now.
  unsigned ExpectedSizeCode() const;
  TapWindow LaneWindow(unsigned Lane) const;
  TapWindow LineWindow(unsigned Line) const;
  const DisplayMemoryOptions& Options() const { return Options_; }

  struct Counters {
    uint64_t EngineRuns = 0, McWrites = 0, Mc00Reads = 0;
  } Count;

private:
  bool Newer() const { return Options_.Revision >= 0x20; }
  uint32_t Reg(uint32_t Address) const;
  uint32_t ScratchAddress() const;
  uint32_t DramOffset(uint32_t Address) const;
  uint16_t FailingLines() const;
  bool GlobalsPass(std::string* Why) const;
  int PhyPhase() const;
  uint32_t PhyQuality() const;
  uint8_t DllStatus() const;

  DisplayMemoryOptions Options_;
  const Clock* Clock_;
  std::map<uint32_t, uint32_t> Regs_;
  std::unordered_map<uint32_t, uint32_t> Dram_;
  bool ScUnlocked_ = false, McUnlocked_ = false;
  uint32_t ScAnswerReads_ = 0;
  uint32_t PowerOnScratch_ = 0; // bit 7: the BMC's firmware brought the memory up
  // The test engine: when the running test is done (simulated ns), and its failing lines.
  bool EngineRunning_ = false;
  uint64_t EngineDoneAt_ = 0;
  uint16_t EngineFails_ = 0;
  bool PhyDone_ = false;
  mutable std::optional<bool> Works_; // cached; any write clears it
};

} // namespace sim
