/*
 * Models the memory side of the display controller: the memory-controller (MC) and system-control
 * (SC) register blocks and the DRAM behind them, built from the board's "video" object.
 * DisplayMemoryOptionsFromJson turns that object into options, and the constructor seeds the
 * register map and the power-on scratch value. Peek answers a read with no side effects, building
 * status fields from whatever timing registers have been programmed. Read adds the delayed SC
 * answer and counters to it. Write enforces the MC and SC unlock rules, starts the PHY and the
 * test engine, and drops the cached Works verdict. GlobalsPass, LineWindow and FailingLines judge
 * whether the programmed timing would work, and Works combines that with the scratch bits.
 */
#include "sim/video/display_memory.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "sim/board/board_format.h"
#include "sim/core/log.h"
#include "sim/video/video_path.h"

namespace sim {

using nlohmann::json;

namespace {

// Memory-controller registers by offset.
constexpr uint32_t kMc00 = 0x00, kMc04 = 0x04, kMc18 = 0x18, kMc1C = 0x1C, kMc60 = 0x60,
                   kMc64 = 0x64, kMc68 = 0x68, kMc70 = 0x70, kMc74 = 0x74, kMc78 = 0x78,
                   kMc80 = 0x80, kMc84 = 0x84, kMc8C = 0x8C, kMc100 = 0x100, kMc120 = 0x120,
                   kMc140 = 0x140;
// SC offsets as used below: 0x00 takes the unlock key, 0x40 is the scratch register on revision
// 0x10 and later, and 0x70 holds the read-only straps.
constexpr uint32_t kSc00 = 0x00, kSc40 = 0x40, kSc70 = 0x70;
constexpr uint32_t kLegacyCalibrates = 0x5061; // MC120 of an older chip that needs calibration
// Values DllStatus reports in MC1C bits 23:16: the tap is in the exact list, inside the DLL
// window, or outside it.
constexpr uint32_t kDllExact = 0x96, kDllInside = 0xB6, kDllOutside = 0x10;

// Each of the MC and SC blocks spans 4 KB from its base.
bool InMc(uint32_t A) {
  return A >= DisplayMemory::kMcBase && A < DisplayMemory::kMcBase + 0x1000;
}
bool InSc(uint32_t A) {
  return A >= DisplayMemory::kScBase && A < DisplayMemory::kScBase + 0x1000;
}

// A trim field of the DQ input delay (3 bits, two's complement) in taps: one step is 32/19 of a
// tap, rounded to the nearest.
int TrimTaps(int Steps) {
  // Scaling by 64/38 equals 32/19, and adding 19 rounds to the nearest. Example: 1 step gives
  // (64+19)/38 = 2 taps, and -3 steps give -((192+19)/38) = -5; negatives are mirrored so rounding
  // is symmetric about zero.
  const int Scaled = Steps * 64;
  return Scaled >= 0 ? (Scaled + 19) / 38 : -((-Scaled + 19) / 38);
}

// [lo, hi], or [] for a window that does not exist.
TapWindow WindowOf(const json& J, const std::string& Key) {
  // An empty array returns TapWindow's default value, which stands for no window.
  if (J.is_array() && J.empty()) {
    return {};
  }
  if (!J.is_array() || J.size() != 2) {
    throw std::runtime_error("\"" + Key + "\" must be [lo, hi]");
  }
  return {J[0].get<int>(), J[1].get<int>()};
}

} // namespace

DisplayMemoryOptions::DisplayMemoryOptions() {
  // Lines of a lane differ by a tap or two, as traces on a board do.
  for (unsigned K = 0; K < 16; K++) {
    // (K*5)%4 equals K%4, so lines repeat skews 0..3. Example: K = 9 gives skew 1 and the window
    // {24, 51}.
    const int Skew = static_cast<int>((K * 5) % 4);
    Lines[K] = K < 8 ? TapWindow{20 + Skew, 48 + Skew} : TapWindow{23 + Skew, 50 + Skew};
  }
}

DisplayMemoryOptions DisplayMemoryOptionsFromJson(const json& Video, uint8_t Revision) {
  DisplayMemoryOptions O;
  O.Revision = Revision;
  // Revision 0x30 and later has a PHY unless "phy" in video.dram says otherwise.
  O.Phy = Revision >= 0x30;
  O.InitialisedByBmc = Video.value("initialised_by_bmc", true);
  if (Video.contains("internal")) {
    for (const auto& [Address, V] : Video["internal"].items()) {
      // The key is wrapped in an object so that BoardValue parses the address string with the same
      // number rules as a value.
      O.Registers[static_cast<uint32_t>(BoardValue(json{{"address", Address}}, "address", 0))] =
          static_cast<uint32_t>(BoardValue(Video["internal"], Address, 0));
    }
  }
  const json D = Video.value("dram", json::object());
  CheckKeys(D,
            {"type", "size", "chip", "pll_strap", "phy", "mc7c", "mc120", "dll_taps", "crd0",
             "dll_window", "dll_exact", "phy_phase", "dqs", "lane_windows", "line_windows", "gate",
             "legacy_window", "sc_answer_after", "faults"},
            "video.dram");
  const std::string Type = D.value("type", "ddr3");
  if (Type != "ddr3" && Type != "ddr2") {
    throw std::runtime_error("dram type must be \"ddr3\" or \"ddr2\"");
  }
  O.Ddr2 = Type == "ddr2";
  O.DramBytes = static_cast<uint32_t>(BoardValue(D, "size", O.DramBytes));
  const uint32_t Mb = O.DramBytes >> 20;
  if ((O.DramBytes & 0xFFFFF) != 0 || (Mb != 64 && Mb != 128 && Mb != 256 && Mb != 512) ||
      (Mb == 64 && !O.Ddr2)) {
    throw std::runtime_error("dram size must be 128M, 256M or 512M (DDR2 also 64M)");
  }
  // Only two bits are kept; Peek reports them in SC70 bits 26:25.
  O.ChipCode = static_cast<uint8_t>(BoardValue(D, "chip", 0) & 3);
  O.SlowPllStrap = D.value("pll_strap", false);
  O.Phy = D.value("phy", O.Phy);
  O.Mc7c = static_cast<uint32_t>(BoardValue(D, "mc7c", 0));
  if (D.contains("mc120")) {
    O.Mc120 = static_cast<uint32_t>(BoardValue(D, "mc120", 0));
  }
  if (D.contains("dll_taps")) {
    O.DllTaps = static_cast<uint8_t>(BoardValue(D, "dll_taps", 0));
  }
  if (D.contains("crd0")) {
    // Only bits 7:6 are kept, the two bits CRD0 reports.
    O.Crd0 = static_cast<uint8_t>(BoardValue(D, "crd0", 0) & 0xC0);
  }
  if (D.contains("dll_window")) {
    O.Dll = WindowOf(D["dll_window"], "dll_window");
  }
  O.DllExact = D.value("dll_exact", std::vector<int>{});
  if (D.contains("phy_phase")) {
    // "phy_phase" is [best phase, half width]; "dqs" is [best DQS input delay, best edge].
    O.PhyBest = D["phy_phase"].at(0).get<int>();
    O.PhyHalfWidth = D["phy_phase"].at(1).get<int>();
  }
  if (D.contains("dqs")) {
    O.DqsBest = D["dqs"].at(0).get<int>();
    O.DqsEdge = D["dqs"].at(1).get<int>();
  }
  if (D.contains("lane_windows")) {
    for (unsigned K = 0; K < 16; K++) {
      // "lane_windows" holds two windows, one for each lane of eight lines, and line K takes lane
      // K/8. "line_windows", parsed next, replaces any of them line by line.
      O.Lines[K] = WindowOf(D["lane_windows"].at(K / 8), "lane_windows");
    }
  }
  if (D.contains("line_windows")) {
    if (D["line_windows"].size() != 16) {
      throw std::runtime_error("\"line_windows\" needs 16 [lo, hi] pairs");
    }
    for (unsigned K = 0; K < 16; K++) {
      O.Lines[K] = WindowOf(D["line_windows"][K], "line_windows");
    }
  }
  if (D.contains("gate")) {
    O.GateLast = {D["gate"].at(0).get<int>(), D["gate"].at(1).get<int>()};
  }
  if (D.contains("legacy_window")) {
    O.Legacy = WindowOf(D["legacy_window"], "legacy_window");
  }
  O.ScAnswerAfter = static_cast<uint32_t>(BoardValue(D, "sc_answer_after", 0));
  // engine_stuck keeps the test engine from finishing, phy_stuck keeps PHY done clear, mc100_stuck
  // makes MC100 read 0 and keeps an older chip's MC closed, mc_unlock_stuck keeps a newer chip's
  // MC locked, and completion_stuck hides CRD0 bit 6.
  for (const std::string& Fault : D.value("faults", std::vector<std::string>{})) {
    if (Fault == "engine_stuck") {
      O.EngineStuck = true;
    } else if (Fault == "phy_stuck") {
      O.PhyStuck = true;
    } else if (Fault == "mc100_stuck") {
      O.Mc100Stuck = true;
    } else if (Fault == "mc_unlock_stuck") {
      O.McUnlockStuck = true;
    } else if (Fault == "completion_stuck") {
      O.CompletionStuck = true;
    } else {
      throw std::runtime_error("unknown dram fault \"" + Fault + "\"");
    }
  }
  return O;
}

DisplayMemory::DisplayMemory(const DisplayMemoryOptions& Options, const Clock* TheClock)
    : Options_(Options), Clock_(TheClock), Regs_(Options.Registers) {
  // An explicit crd0 wins. Otherwise a BMC-initialised board starts with 0xC0 and any other with
  // 0. Works reads bit 7 of this power-on value.
  PowerOnScratch_ = Options.Crd0 ? *Options.Crd0 : (Options.InitialisedByBmc ? 0xC0U : 0x00U);
  Regs_[ScratchAddress()] = PowerOnScratch_;
  // These two stores come after copying Registers, so they win over "internal" entries at the same
  // addresses.
  Regs_[kMcBase + 0x7C] = Options.Mc7c;
}

uint32_t DisplayMemory::ScratchAddress() const {
  // Chips below revision 0x10 keep the scratch register at MC140; later ones keep it at SC40.
  return Options_.Revision < 0x10 ? kMcBase + kMc140 : kScBase + kSc40;
}

uint32_t DisplayMemory::Reg(uint32_t Address) const {
  // Registers are dwords keyed by aligned address; one never written reads 0.
  auto It = Regs_.find(Address & ~3U);
  return It == Regs_.end() ? 0 : It->second;
}

uint8_t DisplayMemory::Crd0() const {
  uint8_t Bits = static_cast<uint8_t>(Reg(ScratchAddress()) & 0xC0);
  // With completion_stuck, bit 6 is never seen, so Works can only succeed through the power-on bit
  // 7.
  if (Options_.CompletionStuck) {
    Bits &= 0x80;
  }
  return Bits;
}

uint32_t DisplayMemory::DramOffset(uint32_t Address) const {
  // DramBytes is a power of two (the parser checks this), so the mask wraps. Example: with 128 MB,
  // kDramBase + 0x8000010 lands on offset 0x10.
  uint32_t Offset = (Address - kDramBase) & (Options_.DramBytes - 1);
  // A 64 MB DDR2 chip has four banks: with eight programmed (MC04 bit 5), bank bit 2 (address
  // bit 13) reaches nothing.
  if (Options_.Ddr2 && Options_.DramBytes == (64U << 20) && (Reg(kMcBase + kMc04) & 0x20) != 0) {
    Offset &= ~0x2000U;
  }
  return Offset;
}

unsigned DisplayMemory::ExpectedSizeCode() const {
  switch (Options_.DramBytes >> 20) {
  case 64:
    return 0;
  case 128:
    return 1;
  case 256:
    return 2;
  default:
    // 512 MB, the only size left after parsing, gives code 3.
    return 3;
  }
}

int DisplayMemory::PhyPhase() const {
  return static_cast<int>((Reg(kMcBase + kMc60) >> 8) & 0x1F);
}

uint32_t DisplayMemory::PhyQuality() const {
  if (Options_.PhyHalfWidth < 0) {
    return 0; // a PHY that measures nothing
  }
  const int Distance = std::abs(PhyPhase() - Options_.PhyBest);
  if (Distance > Options_.PhyHalfWidth) {
    return 0x4000;
  }
  // Example: 3 phases from best, within the half width, gives 0xFC00. Beyond the half width the
  // result is 0x4000.
  return 0xFF00U - 0x100U * static_cast<uint32_t>(Distance);
}

uint8_t DisplayMemory::DllStatus() const {
  const int Tap = static_cast<int>(Reg(kMcBase + kMc68) & 0xFF);
  const TapWindow& W = Options_.Dll;
  // Hi below 0 means no window, so every tap is outside. With Lo above Hi the window wraps the
  // 8-bit range: Lo 240 and Hi 10 accept 250 and 5.
  const bool Inside = W.Hi >= 0 && (W.Lo <= W.Hi ? W.Contains(Tap) : (Tap >= W.Lo || Tap <= W.Hi));
  if (!Inside) {
    return kDllOutside;
  }
  const bool Exact =
      std::find(Options_.DllExact.begin(), Options_.DllExact.end(), Tap) != Options_.DllExact.end();
  return Exact ? kDllExact : kDllInside;
}

TapWindow DisplayMemory::LineWindow(unsigned Line) const {
  TapWindow W = Options_.Lines[Line];
  const uint32_t Mc18 = Reg(kMcBase + kMc18);
  const int Q = static_cast<int>((Mc18 >> 16) & 0x1F), Edge = static_cast<int>((Mc18 >> 23) & 1);
  // Away from the best DQS input delay the window moves by half the distance and narrows by all
  // of it; the other edge narrows it by three taps more.
  const int Dq = Q - Options_.DqsBest;
  const int Shift = Dq / 2;
  const int Narrow = std::abs(Dq) + (Edge != Options_.DqsEdge ? 3 : 0);
  // Example: Q two above best on the right edge gives Shift 1 and Narrow 2, so Lo moves +2 and Hi
  // +0. Q three below gives Shift -1 (truncation) and Narrow 3, so Lo moves +1 and Hi -2.
  W.Lo += Shift + (Narrow + 1) / 2;
  W.Hi += Shift - Narrow / 2;
  // The line's trim delays its data: lines 0 to 7 in MC80, 8 to 15 in MC84, whose fields count
  // from one step below (all ones is no trim there).
  const uint32_t Field = Line < 8 ? (Reg(kMcBase + kMc80) >> (3 * Line)) & 7
                                  : (Reg(kMcBase + kMc84) >> (3 * (Line - 8))) & 7;
  int Steps = Field >= 4 ? static_cast<int>(Field) - 8 : static_cast<int>(Field);
  if (Line >= 8) {
    Steps += 1;
  }
  W.Lo += TrimTaps(Steps);
  W.Hi += TrimTaps(Steps);
  return W;
}

TapWindow DisplayMemory::LaneWindow(unsigned Lane) const {
  // The lane's window is the intersection of its eight line windows, starting from the full 0..255
  // range. It can come out empty, with Lo above Hi.
  TapWindow W{0, 255};
  for (unsigned K = Lane * 8; K < Lane * 8 + 8; K++) {
    const TapWindow L = LineWindow(K);
    W.Lo = std::max(W.Lo, L.Lo);
    W.Hi = std::min(W.Hi, L.Hi);
  }
  return W;
}

bool DisplayMemory::GlobalsPass(std::string* Why) const {
  const auto Fail = [Why](const std::string& Text) {
    if (Why != nullptr) {
      *Why = Text;
    }
    return false;
  };
  if (!Newer()) {
    // Older chips check the delay only when MC120 is forced to the calibrating value; otherwise
    // they always pass.
    const bool Calibrates = Options_.Mc120 && *Options_.Mc120 == kLegacyCalibrates;
    const int Delay = static_cast<int>(Reg(kMcBase + kMc68) & 0xFF);
    if (Calibrates && !Options_.Legacy.Contains(Delay)) {
      return Fail("delay " + std::to_string(Delay) + " outside its window");
    }
    return true;
  }
  if (DllStatus() == kDllOutside) {
    return Fail("DLL setting " + std::to_string(Reg(kMcBase + kMc68) & 0xFF) +
                " outside its window");
  }
  // The PHY phase is checked only on a chip that has a PHY.
  if (Options_.Phy && std::abs(PhyPhase() - Options_.PhyBest) > Options_.PhyHalfWidth) {
    return Fail("PHY phase " + std::to_string(PhyPhase()) + " outside its window");
  }
  const uint32_t Mc18 = Reg(kMcBase + kMc18);
  // The gate step in MC18 bits 3:0 must not exceed the last good step of the gate chosen by bit 4.
  if (static_cast<int>(Mc18 & 0xF) > Options_.GateLast[(Mc18 >> 4) & 1]) {
    return Fail("DQS gate step fails");
  }
  return true;
}

uint16_t DisplayMemory::FailingLines() const {
  // A global failure marks all 16 lines as failing. Older chips have no per-line check.
  if (!GlobalsPass(nullptr)) {
    return 0xFFFF;
  }
  if (!Newer()) {
    return 0;
  }
  const uint32_t Mc68 = Reg(kMcBase + kMc68);
  uint16_t Fails = 0;
  for (unsigned K = 0; K < 16; K++) {
    const int Tap = static_cast<int>((Mc68 >> (K < 8 ? 16 : 24)) & 0xFF);
    if (!LineWindow(K).Contains(Tap)) {
      Fails = static_cast<uint16_t>(Fails | 1U << K);
    }
  }
  return Fails;
}

bool DisplayMemory::TimingPasses() const {
  return FailingLines() == 0;
}

std::string DisplayMemory::Why() const {
  std::string Text;
  if (!GlobalsPass(&Text)) {
    return Text;
  }
  const uint16_t Fails = FailingLines();
  return Fails == 0 ? "" : "data lines 0x" + std::to_string(Fails) + " fail";
}

bool DisplayMemory::Works() const {
  if (!Works_) {
    // The verdict is cached, and every Write clears it. Memory works if the power-on scratch had
    // bit 7 set, or if the scratch now shows bit 6 and the current timing passes.
    Works_ = (PowerOnScratch_ & 0x80) != 0 || ((Crd0() & 0x40) != 0 && TimingPasses());
  }
  return *Works_;
}

uint32_t DisplayMemory::Peek(uint32_t Address) const {
  // DRAM is kept sparsely, as dwords by wrapped offset; unwritten ones read 0.
  const uint32_t A = Address & ~3U;
  if (A >= kDramBase) {
    auto It = Dram_.find(DramOffset(A));
    return It == Dram_.end() ? 0 : It->second;
  }
  if (A == kScBase + kSc00) {
    return ScUnlocked_ ? 1 : 0;
  }
  if (A == kScBase + kSc70) {
    return (Reg(A) & 0xF07FFFFFU) | static_cast<uint32_t>(Options_.ChipCode) << 25 |
           (Options_.Ddr2 ? 1U << 24 : 0) | (Options_.SlowPllStrap ? 1U << 23 : 0);
  }
  if (!InMc(A)) {
    return Reg(A);
  }
  const uint32_t Offset = A - kMcBase;
  // With no clock, Now is the maximum value, so a started engine reads as finished at once.
  const uint64_t Now = Clock_ != nullptr ? Clock_->Nanoseconds() : ~0ULL;
  const bool EngineDone = EngineRunning_ && !Options_.EngineStuck && Now >= EngineDoneAt_;
  switch (Offset) {
  case kMc00:
    // Newer chips report their lock state at MC00; older ones return the stored value.
    return Newer() ? (McUnlocked_ ? 1 : 0) : Reg(A);
  case kMc100:
    return Options_.Mc100Stuck ? 0 : Reg(A);
  case kMc1C:
    return (Reg(A) & 0xFF00FFFFU) | static_cast<uint32_t>(DllStatus()) << 16;
  case kMc64:
    // A "dll_taps" option replaces the low byte.
    return Options_.DllTaps ? (Reg(A) & ~0xFFU) | *Options_.DllTaps : Reg(A);
  case kMc70: {
    uint32_t Status = 0;
    if (EngineDone) {
      // The done bit is 12 on newer chips (13 marks a failure) and 6 on older ones (7 marks a
      // failure).
      Status = Newer() ? (1U << 12 | (EngineFails_ != 0 ? 1U << 13 : 0))
                       : (1U << 6 | (EngineFails_ != 0 ? 1U << 7 : 0));
    }
    return Reg(A) | Status;
  }
  case kMc78:
    return EngineDone ? EngineFails_ : 0;
  case kMc80:
    // Bit 31 reports PHY done; the lower bits keep the trim fields that LineWindow reads.
    return (Reg(A) & 0x7FFFFFFFU) | (PhyDone_ ? 0x80000000U : 0);
  case kMc8C: {
    const uint32_t Quality = PhyQuality();
    return Quality << 16 | Quality;
  }
  case kMc120:
    return Options_.Mc120 ? *Options_.Mc120 : Reg(A);
  default:
    return Reg(A);
  }
}

uint32_t DisplayMemory::Read(uint32_t Address) {
  const uint32_t A = Address & ~3U;
  // After each unlock, the first ScAnswerAfter reads of SC00 return 0, so firmware has to poll
  // before it sees the unlocked state.
  if (A == kScBase + kSc00 && ScUnlocked_ && ScAnswerReads_ < Options_.ScAnswerAfter) {
    ScAnswerReads_++;
    return 0;
  }
  if (A == kMcBase + kMc00) {
    Count.Mc00Reads++;
  }
  return Peek(A);
}

void DisplayMemory::Write(uint32_t Address, uint32_t Value) {
  const uint32_t A = Address & ~3U;
  // Any write, even one that is dropped because a block is locked, forces Works to be
  // re-evaluated.
  Works_.reset();
  if (A >= kDramBase) {
    Dram_[DramOffset(A)] = Value;
    return;
  }
  if (InSc(A)) {
    if (A == kScBase + kSc00) {
      ScUnlocked_ = Value == kScKey; // any other value locks system control again
      // Resetting the count arms the delayed answer again for each unlock write.
      ScAnswerReads_ = 0;
    } else if (A == kScBase + kSc70) {
      // straps: read-only
    } else if (ScUnlocked_ || A == kScBase + kSc40) { // the scratch register is always open
      Regs_[A] = Value;
    }
    return;
  }
  if (!InMc(A)) {
    Regs_[A] = Value;
    return;
  }
  Count.McWrites++;
  const uint32_t Offset = A - kMcBase;
  if (Newer() && Offset == kMc00) {
    // A write of any other value locks the MC again; mc_unlock_stuck keeps it locked whatever is
    // written.
    McUnlocked_ = Value == kMcKey && !Options_.McUnlockStuck;
    return;
  }
  if (!Newer() && Offset == kMc100) {
    Regs_[A] = Value;
    return;
  }
  // On older chips MC100 is always writable, and holding 0x5B there opens the rest of the MC
  // block.
  const bool Open = Newer() ? McUnlocked_ : (!Options_.Mc100Stuck && Reg(kMcBase + kMc100) == 0x5B);
  if (!Open) {
    return;
  }
  switch (Offset) {
  case kMc04:
    // Without a PHY, bit 10 cannot be set.
    Regs_[A] = Options_.Phy ? Value : Value & ~0x400U;
    return;
  case kMc18:
    Regs_[A] = Value;
    // Setting bit 28 reports the PHY done at once unless phy_stuck is set; clearing it clears
    // done.
    PhyDone_ = (Value & (1U << 28)) != 0 && !Options_.PhyStuck;
    return;
  case kMc70:
    Regs_[A] = Value;
    EngineRunning_ = (Value & 1) != 0;
    if (EngineRunning_) {
      Count.EngineRuns++;
      const uint64_t Now = Clock_ != nullptr ? Clock_->Nanoseconds() : 0;
      // The engine moves 16 bytes a nanosecond-ish: a length of 0xFFFF takes 65 us.
      EngineDoneAt_ = Now + (Reg(kMcBase + kMc74) & 0xFFFFF) + 1;
      // The failing lines are captured when the engine starts, so timing changed during the run
      // does not alter its result.
      EngineFails_ = FailingLines();
    }
    return;
  default:
    Regs_[A] = Value;
    return;
  }
}

} // namespace sim
