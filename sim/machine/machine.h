// The simulated machine behind the hardware access layer: I/O port space, MMIO space, PCI
// configuration space (ECAM at 0x80000000 and ports 0xCF8/0xCFC), MSRs, CPUID, CR0 and sparse
// physical memory. Devices claim port and address ranges; whatever nobody claims reads all ones
// (ports) or plain memory (addresses).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/hw_access.h"
#include "sim/core/log.h"

namespace sim {

class DisplayController;

// One PCI function's configuration space.
class PciFunction {
public:
  virtual ~PciFunction() = default;
  virtual uint32_t Read(uint16_t Offset, uint8_t Width) = 0;
  virtual void Write(uint16_t Offset, uint8_t Width, uint32_t Value) = 0;
};

// A plain 4 KB configuration space with a write mask per byte (0 = read-only).
class ConfigSpace : public PciFunction {
public:
  ConfigSpace(uint16_t VendorId, uint16_t DeviceId);
  uint32_t Read(uint16_t Offset, uint8_t Width) override;
  void Write(uint16_t Offset, uint8_t Width, uint32_t Value) override;
  void Set8(uint16_t Offset, uint8_t Value) { Bytes[Offset] = Value; }
  void Set16(uint16_t Offset, uint16_t Value);
  void Set32(uint16_t Offset, uint32_t Value);
  void Writable(uint16_t Offset, uint16_t Count, uint8_t Mask = 0xFF);

  std::array<uint8_t, 4096> Bytes{};
  std::array<uint8_t, 4096> WriteMask{};
};

class Machine {
public:
  Machine(Clock& TheClock, Log& TheLog);

  using IoReadFn = std::function<uint32_t(uint16_t Port, uint8_t Width)>;
  using IoWriteFn = std::function<void(uint16_t Port, uint8_t Width, uint32_t Value)>;
  using MmioReadFn = std::function<uint64_t(uint64_t Address, uint8_t Width)>;
  using MmioWriteFn = std::function<void(uint64_t Address, uint8_t Width, uint64_t Value)>;
  // Claims, when given, says per access whether the device answers it right now (a decoder
  // behind bridges and enable bits); when it declines, the next mapping below is asked.
  using IoClaimsFn = std::function<bool(uint16_t Port)>;
  using MmioClaimsFn = std::function<bool(uint64_t Address)>;
  void MapIo(uint16_t First, uint16_t Count, IoReadFn Read, IoWriteFn Write,
             IoClaimsFn Claims = nullptr);
  void MapMmio(uint64_t Base, uint64_t Size, MmioReadFn Read, MmioWriteFn Write,
               MmioClaimsFn Claims = nullptr);

  uint32_t IoRead(uint16_t Port, uint8_t Width);
  void IoWrite(uint16_t Port, uint8_t Width, uint32_t Value);
  uint64_t MmioRead(uint64_t Address, uint8_t Width);
  void MmioWrite(uint64_t Address, uint8_t Width, uint64_t Value);
  // Plain memory at an address, past any device mapped over it (what a memory model behind a
  // mapping stores its bytes in).
  uint64_t ReadMemory(uint64_t Address, uint8_t Width);
  void WriteMemory(uint64_t Address, uint8_t Width, uint64_t Value);

  static constexpr uint64_t kEcamBase = 0x80000000ULL;
  static constexpr uint64_t kEcamSize = 0x10000000ULL;
  void AddPci(uint8_t Bus, uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> F);
  PciFunction* Pci(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  uint32_t PciRead(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width);
  void PciWrite(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width,
                uint32_t Value);

  std::map<uint32_t, uint64_t> Msrs;
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> CpuidLeaves;
  uint64_t Cr0 = 0x60000010ULL; // caches disabled until firmware enables them
  int CacheFlushes = 0;         // WBINVD
  int Cr0Writes = 0;

  // Port 0x80 and port 0xCF9, as the board's reset logic and POST display see them.
  std::vector<uint8_t> PostCodes;
  std::optional<uint8_t> ResetKind;
  // Called when the reset starts, and again on any access module code makes after it; the boot
  // loop sets it to stop that code where it stands (it does not return then).
  std::function<void()> OnReset;

  // The board's display controller, when it has one; it outlives the machine so that the
  // screen it shows can be read after the boot.
  std::shared_ptr<DisplayController> Display;

  struct Counters {
    uint64_t IoReads = 0, IoWrites = 0, MmioReads = 0, MmioWrites = 0;
  } Count;

  // Hooks for a module's host build; Context is this machine.
  const HOST_HW_HOOKS* Hooks() const { return &Hooks_; }

  Clock& TheClock;
  Log& TheLog;

private:
  struct IoRange {
    uint16_t First, Count;
    IoReadFn Read;
    IoWriteFn Write;
    IoClaimsFn Claims;
  };
  struct MmioRange {
    uint64_t Base, Size;
    MmioReadFn Read;
    MmioWriteFn Write;
    MmioClaimsFn Claims;
  };
  const IoRange* FindIo(uint16_t Port) const;
  const MmioRange* FindMmio(uint64_t Address) const;
  uint8_t& MemoryByte(uint64_t Address);

  std::vector<IoRange> Io_;
  std::vector<MmioRange> Mmio_;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::shared_ptr<PciFunction>> Pci_;
  std::map<uint64_t, std::unique_ptr<std::array<uint8_t, 4096>>> Pages_;
  uint64_t LastPageNumber_ = 0;
  std::array<uint8_t, 4096>* LastPage_ = nullptr;
  uint32_t Cf8_ = 0;
  HOST_HW_HOOKS Hooks_{};
};

} // namespace sim
