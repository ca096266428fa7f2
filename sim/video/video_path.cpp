/*
 * Builds the simulated hardware between the CPU and the display controller from the board
 * description. That means the root port at 00:1C.2, a bridge, the controller behind them, and an
 * ACPI timer behind the LPC function at 00:1F.0. BoardValue parses the board's numbers. PathBridge
 * keeps each bridge's config space and answers whether it routes a bus, forwards a memory address,
 * or forwards VGA cycles. Each PCI function and each I/O or memory mapping gets a predicate that
 * consults those bridges and the controller on every access, so what the CPU reaches follows
 * whatever firmware has programmed at that moment.
 */
#include "sim/video/video_path.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>

#include "sim/board/board_format.h"

namespace sim {

using nlohmann::json;

namespace {

uint8_t Byte(const json& J, const std::string& Key, uint8_t Default) {
  const uint64_t N = BoardValue(J, Key, Default);
  if (N > 0xFF) {
    throw std::runtime_error("\"" + Key + "\" must fit in a byte");
  }
  return static_cast<uint8_t>(N);
}

// A function the path reaches only while the bridges above it route its bus there.
class RoutedFunction : public PciFunction {
public:
  // An unreachable function reads as all ones and drops writes. Width 4 is special-cased because
  // shifting 1U by 32 is undefined; width 2 gives 0xFFFF.
  RoutedFunction(std::shared_ptr<PciFunction> Target, std::function<bool()> Reachable)
      : Target_(std::move(Target)), Reachable_(std::move(Reachable)) {}
  uint32_t Read(uint16_t Offset, uint8_t Width) override {
    if (!Reachable_()) {
      return Width == 4 ? 0xFFFFFFFFU : (1U << (8 * Width)) - 1;
    }
    return Target_->Read(Offset, Width);
  }
  void Write(uint16_t Offset, uint8_t Width, uint32_t Value) override {
    if (Reachable_()) {
      Target_->Write(Offset, Width, Value);
    }
  }

private:
  std::shared_ptr<PciFunction> Target_;
  std::function<bool()> Reachable_;
};

uint64_t ReadBytes(const std::function<uint8_t(uint64_t)>& One, uint64_t Address, uint8_t Width) {
  uint64_t Value = 0;
  for (uint8_t I = 0; I < Width; I++) {
    Value |= static_cast<uint64_t>(One(Address + I)) << (8 * I);
  }
  return Value;
}

} // namespace

// JSON integers are taken as they are. Strings are parsed with base 0, so "0x20" is hex. A
// trailing M multiplies by 2^20, so "256M" gives 268435456. Anything else that does not parse
// completely throws.
uint64_t BoardValue(const json& J, const std::string& Key, uint64_t Default) {
  if (!J.is_object() || !J.contains(Key)) {
    return Default;
  }
  const json& V = J[Key];
  if (V.is_number_unsigned() || V.is_number_integer()) {
    return V.get<uint64_t>();
  }
  const std::string Text = V.is_string() ? V.get<std::string>() : V.dump();
  size_t Used = 0;
  uint64_t N = 0;
  try {
    N = std::stoull(Text, &Used, 0);
  } catch (const std::exception&) {
    Used = 0;
  }
  // This test comes before the full-length check because stoull stops at the M, leaving Used one
  // short of the text's length.
  if (Used != 0 && Used + 1 == Text.size() && Text.back() == 'M') {
    return N << 20;
  }
  if (Used == 0 || Used != Text.size()) {
    throw std::runtime_error("\"" + Key + "\": " + V.dump() + " is not a number");
  }
  return N;
}

// Class 0x06/0x04 marks a PCI-to-PCI bridge. A low bit of 1 in the I/O base and limit bytes
// advertises 32-bit I/O, and in the prefetchable ones 64-bit addressing. The masks keep those low
// nibbles read-only.
PathBridge::PathBridge(uint16_t VendorId, uint16_t DeviceId, uint8_t HeaderType)
    : ConfigSpace(VendorId, DeviceId) {
  Set8(0x0B, 0x06);
  Set8(0x0A, 0x04);
  Set8(0x0E, HeaderType);
  Set8(0x1C, 0x01); // 32-bit I/O addressing
  Set8(0x1D, 0x01);
  Set8(0x24, 0x01); // 64-bit prefetchable window
  Set8(0x26, 0x01);
  Writable(0x18, 3); // primary, secondary, subordinate
  Writable(0x1C, 2, 0xF0);
  // In each base and limit word only the upper nibble of the low byte and all of the high byte can
  // be written.
  for (uint16_t At : {0x20, 0x22, 0x24, 0x26}) {
    Writable(At, 1, 0xF0);
    Writable(static_cast<uint16_t>(At + 1), 1);
  }
  Writable(0x28, 12); // prefetchable upper halves, I/O upper halves
  Writable(0x3C, 1);
  Writable(0x3E, 1);
  Writable(0x3F, 1, 0x0F);
}

uint64_t PathBridge::Reg(uint16_t Offset, uint8_t Width) const {
  uint64_t Value = 0;
  for (uint8_t I = 0; I < Width; I++) {
    Value |= static_cast<uint64_t>(Bytes[Offset + I]) << (8 * I);
  }
  return Value;
}

// A secondary bus of 0 counts as unconfigured, so the bridge routes nothing.
bool PathBridge::RoutesBus(uint8_t Bus) const {
  return Secondary() != 0 && Bus >= Secondary() && Bus <= Subordinate();
}

// Command bit 1 gates both windows. Register bits 15:4 give address bits 31:20, and the limit is
// extended by 0xFFFFF, so base 0xF000 with limit 0xF0F0 spans 0xF0000000-0xF0FFFFFF. When the base
// lies above the limit, no address matches.
bool PathBridge::ForwardsMemory(uint64_t Address) const {
  if ((Bytes[0x04] & 0x02) == 0) {
    return false;
  }
  const auto Window = [this](uint16_t BaseAt, uint64_t BaseHigh, uint64_t LimitHigh) {
    const uint64_t Base = BaseHigh << 32 | static_cast<uint64_t>(Reg(BaseAt, 2) & 0xFFF0) << 16;
    const uint64_t Limit =
        LimitHigh << 32 | static_cast<uint64_t>(Reg(BaseAt + 2, 2) & 0xFFF0) << 16 | 0xFFFFF;
    return std::make_pair(Base, Limit);
  };
  const auto [MemBase, MemLimit] = Window(0x20, 0, 0);
  const auto [PfBase, PfLimit] = Window(0x24, Reg(0x28, 4), Reg(0x2C, 4));
  return (Address >= MemBase && Address <= MemLimit) || (Address >= PfBase && Address <= PfLimit);
}

// Bridge control bit 3 forwards VGA ranges, but only while the matching command bit (I/O here,
// memory below) is also set.
bool PathBridge::ForwardsVgaIo() const {
  return (Bytes[0x3E] & 0x08) != 0 && (Bytes[0x04] & 0x01) != 0;
}

bool PathBridge::ForwardsVgaMemory() const {
  return (Bytes[0x3E] & 0x08) != 0 && (Bytes[0x04] & 0x02) != 0;
}

VideoPath BuildVideoPath(const json& Video, Machine& M) {
  CheckKeys(Video,
            {"present", "device_id", "memory", "revision", "vga_enabled", "initialised_by_bmc",
             "internal", "header_types", "dram"},
            "video");
  const json Headers = Video.value("header_types", json::object());
  CheckKeys(Headers, {"root_port", "bridge", "controller"}, "video.header_types");
  DisplayOptions Options;
  Options.VramBytes = static_cast<uint32_t>(BoardValue(Video, "memory", Options.VramBytes));
  Options.Revision = Byte(Video, "revision", Options.Revision);
  Options.HeaderType = Byte(Headers, "controller", 0x00);
  Options.VgaEnabled = Video.value("vga_enabled", true);
  Options.Memory = DisplayMemoryOptionsFromJson(Video, Options.Revision);
  Options.TheClock = &M.TheClock;

  VideoPath Path;
  // The PCH root port is one function of a multi-function device.
  Path.RootPort = std::make_shared<PathBridge>(0x8086, 0x8D14, Byte(Headers, "root_port", 0x81));
  Path.Bridge = std::make_shared<PathBridge>(0x1A03, 0x1150, Byte(Headers, "bridge", 0x01));
  Path.Display = std::make_shared<DisplayController>(Options);
  if (Video.contains("device_id")) {
    Path.Display->Set16(0x02, static_cast<uint16_t>(BoardValue(Video, "device_id", 0)));
  }
  const auto Root = Path.RootPort, Bridge = Path.Bridge;
  const auto Display = Path.Display;

  // The bridge answers only when the root port's secondary bus is exactly its bus. The controller
  // additionally needs the bridge's secondary bus to equal its own.
  M.AddPci(0x00, 0x1C, 2, Root);
  M.AddPci(kVideoBridgeBus, 0, 0, std::make_shared<RoutedFunction>(Bridge, [Root] {
             return Root->Secondary() == kVideoBridgeBus;
           }));
  M.AddPci(kVideoControllerBus, 0, 0, std::make_shared<RoutedFunction>(Display, [Root, Bridge] {
             return Root->RoutesBus(kVideoControllerBus) &&
                    Bridge->Secondary() == kVideoControllerBus;
           }));

  const auto VgaIo = [Root, Bridge, Display](uint16_t Port) {
    return Root->ForwardsVgaIo() && Bridge->ForwardsVgaIo() && Display->IoSpaceOn() &&
           Display->ClaimsPort(Port);
  };
  // Ports 0x3B0-0x3DF. A multi-byte access is split into byte accesses at consecutive ports.
  M.MapIo(
      0x3B0, 0x30,
      [Display](uint16_t Port, uint8_t Width) {
        return static_cast<uint32_t>(ReadBytes(
            [&](uint64_t P) { return Display->PortRead(static_cast<uint16_t>(P)); }, Port, Width));
      },
      [Display](uint16_t Port, uint8_t Width, uint32_t Value) {
        for (uint8_t I = 0; I < Width; I++) {
          Display->PortWrite(static_cast<uint16_t>(Port + I), static_cast<uint8_t>(Value >> 8 * I));
        }
      },
      VgaIo);

  const auto VgaMemory = [Root, Bridge, Display](uint64_t Address) {
    return Root->ForwardsVgaMemory() && Bridge->ForwardsVgaMemory() && Display->MemorySpaceOn() &&
           Display->ClaimsLegacy(Address);
  };
  // The window spans 0xA0000-0xBFFFF. The counters go up once per access, not once per byte.
  M.MapMmio(
      0xA0000, 0x20000,
      [Display](uint64_t Address, uint8_t Width) {
        Display->Count.WindowReads++;
        return ReadBytes([&](uint64_t A) { return Display->LegacyRead(A); }, Address, Width);
      },
      [Display](uint64_t Address, uint8_t Width, uint64_t Value) {
        Display->Count.WindowWrites++;
        for (uint8_t I = 0; I < Width; I++) {
          Display->LegacyWrite(Address + I, static_cast<uint8_t>(Value >> 8 * I));
        }
      },
      VgaMemory);

  // The BARs go wherever firmware puts them below 4 GB; a mapping placed later (the enumerated
  // topology) takes precedence over them.
  M.MapMmio(
      0, 1ULL << 32,
      [Display](uint64_t Address, uint8_t Width) { return Display->BarRead(Address, Width); },
      [Display](uint64_t Address, uint8_t Width, uint64_t Value) {
        Display->BarWrite(Address, Width, Value);
      },
      [Root, Bridge, Display](uint64_t Address) {
        // A BAR access needs both bridges' windows to contain the address and the controller to
        // claim it.
        return Root->ForwardsMemory(Address) && Bridge->ForwardsMemory(Address) &&
               Display->ClaimsBar(Address);
      });
  // The machine keeps the controller so that other parts can reach it.
  M.Display = Display;
  return Path;
}

// Splitting off whole seconds keeps the multiplication by kAcpiTimerHz within 64 bits for long
// runs. The count then wraps at 24 bits.
uint32_t AcpiTimerValue(uint64_t Ns) {
  const uint64_t Seconds = Ns / 1000000000ULL, Rest = Ns % 1000000000ULL;
  return static_cast<uint32_t>((Seconds * kAcpiTimerHz + Rest * kAcpiTimerHz / 1000000000ULL) &
                               0xFFFFFF);
}

// The LPC function at 00:1F.0 is added even when the board has no "acpi" object. Its base must be
// 128-byte aligned and is stored with bit 0 set.
void BuildAcpiTimer(const json& Acpi, Machine& M) {
  if (!Acpi.is_null()) {
    CheckKeys(Acpi, {"enabled", "base", "timer_stopped"}, "acpi");
  }
  auto Lpc = std::make_shared<ConfigSpace>(0x8086, 0x8D44);
  Lpc->Set8(0x0A, 0x01); // ISA bridge
  Lpc->Set8(0x0B, 0x06);
  Lpc->Set8(0x0E, 0x80);
  const uint64_t Base = BoardValue(Acpi, "base", 0);
  if (Base > 0xFF80 || Base % 0x80 != 0) {
    throw std::runtime_error("acpi base must be a multiple of 0x80 below 0x10000");
  }
  Lpc->Set16(0x40, static_cast<uint16_t>(Base | 1)); // bit 0: I/O space
  // Only bit 7 of the low byte is writable, so firmware can move the base in 128-byte steps.
  Lpc->Writable(0x40, 1, 0x80);
  Lpc->Writable(0x41, 1);
  Lpc->Set8(0x44, Acpi.is_object() && Acpi.value("enabled", false) ? 0x80 : 0x00);
  Lpc->Writable(0x44, 1, 0x87);
  M.AddPci(0x00, 0x1F, 0, Lpc);

  // A timer that is stopped keeps reading the same value, as a timer with its clock gone would.
  const bool Stopped = Acpi.is_object() && Acpi.value("timer_stopped", false);
  Machine* Owner = &M;
  // The whole I/O space is mapped, but the predicate claims only the four timer bytes at PmBase +
  // 8. Every read advances the clock 1 µs before sampling, so polling loops make progress. A
  // narrower read shifts by the port's byte offset: a 2-byte read at PmBase + 10 returns bits
  // 31:16. Writes are ignored.
  M.MapIo(
      0, 0xFFFF,
      [Owner, Stopped](uint16_t Port, uint8_t Width) {
        // A read on the LPC bus takes about a microsecond.
        Owner->TheClock.AdvanceNanoseconds(1000);
        const uint32_t Ticks = Stopped ? 0x123456 : AcpiTimerValue(Owner->TheClock.Nanoseconds());
        const unsigned Shift = 8 * ((Port & 3U));
        return Width >= 4 ? Ticks : (Ticks >> Shift) & ((1U << (8 * Width)) - 1);
      },
      [](uint16_t, uint8_t, uint32_t) {},
      [Lpc](uint16_t Port) {
        // PmBase and the enable bit in 0x44 bit 7 are read from config space on each access, so
        // changes by firmware take effect at once.
        const uint16_t PmBase = static_cast<uint16_t>(Lpc->Read(0x40, 2) & 0xFF80);
        return (Lpc->Bytes[0x44] & 0x80) != 0 && Port >= PmBase + 8 && Port < PmBase + 12;
      });
}

// The timer is built first on every board; the video path is skipped when "video" is absent or
// "present" is false. The port check ignores case, so "00:1C.2" is rejected too.
void BuildBoardVideo(const json& Board, Machine& M) {
  BuildAcpiTimer(Board.value("acpi", json()), M);
  if (!Board.contains("video")) {
    return;
  }
  const json& Video = Board["video"];
  CheckObject(Video, "video");
  if (!Video.value("present", true)) {
    return;
  }
  // The display path owns the root port at 00:1C.2; enumeration must not describe another.
  for (const json& Port : Board.value("pci", json::object()).value("ports", json::array())) {
    std::string At = Port.value("at", "");
    std::transform(At.begin(), At.end(), At.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    if (At == "00:1c.2") {
      throw std::runtime_error("pci port 00:1c.2 is the display path's root port");
    }
  }
  BuildVideoPath(Video, M);
}

} // namespace sim
