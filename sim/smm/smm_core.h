// The SMM phase of a simulated boot: SMRAM, the SMM system table with its pool inside SMRAM and
// its own protocol database, SMM Base 2 and SMM Access 2 (installed in the DXE core, where SMM
// drivers find them), the software-SMI dispatcher and the APM control port 0xB2 that raises a
// software SMI. SMM drivers start "in SMM" (InSmm reports TRUE while their entry runs) and their
// handlers run in SMM when the SMI they registered for is raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/core/log.h"
#include "sim/machine/machine.h"
#include "sim/smm/smram.h"
#include "uefi/smm.h"

namespace sim {

class SmmCore {
public:
  static constexpr uint16_t kApmControlPort = 0xB2;
  static constexpr uint16_t kApmStatusPort = 0xB3;

  // Maps SMRAM and the APM ports on the machine. Throws when SMRAM cannot be mapped.
  SmmCore(Machine& TheMachine, Log& TheLog, std::vector<SmramRange> Ranges);
  ~SmmCore();
  SmmCore(const SmmCore&) = delete;
  SmmCore& operator=(const SmmCore&) = delete;

  // SMM Base 2 and SMM Access 2 in the DXE core's protocol database.
  void InstallProtocols(DxeCore& Core);
  // Runs Body (an SMM driver's entry) in SMM, charging SMM pool allocations to Module.
  void RunInSmm(const std::string& Module, const std::function<void()>& Body);
  // A software SMI with the given command value, as a write to port 0xB2 raises it.
  void RaiseSwSmi(uint8_t Value);

  Smram& Memory() { return *Smram_; }
  bool InSmm() const { return InSmm_; }

  struct Handler {
    uintptr_t Value;
    EFI_SMM_HANDLER_ENTRY_POINT2 Function;
    std::string Owner;
  };
  const std::vector<std::unique_ptr<Handler>>& Handlers() const { return Handlers_; }

  // Software SMIs raised, and the host CPU time their handlers took.
  uint64_t SmiCount = 0;
  std::chrono::nanoseconds SmiTime{0};
  std::chrono::nanoseconds LastSmiTime{0};

  // Service implementations behind the EFIAPI tables.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  EFI_STATUS FreePool(VOID* Buffer);
  EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID* Guid, VOID* Interface);
  EFI_STATUS LocateProtocol(const EFI_GUID* Guid, VOID** Interface);
  EFI_STATUS GetCapabilities(UINTN* Size, EFI_SMRAM_DESCRIPTOR* Map);
  EFI_STATUS Register(EFI_SMM_HANDLER_ENTRY_POINT2 Function, EFI_SMM_SW_REGISTER_CONTEXT* Context,
                      EFI_HANDLE* Handle);
  EFI_STATUS UnRegister(EFI_HANDLE Handle);
  EFI_SMM_SYSTEM_TABLE2* Smst() { return &Smst_; }

  // The core the SMM system table routes to (the SMST's services take no instance).
  static SmmCore& Active();

  struct Base2 {
    EFI_SMM_BASE2_PROTOCOL Protocol;
    SmmCore* Core;
  };
  struct Access2 {
    EFI_SMM_ACCESS2_PROTOCOL Protocol;
    SmmCore* Core;
  };
  struct SwDispatch2 {
    EFI_SMM_SW_DISPATCH2_PROTOCOL Protocol;
    SmmCore* Core;
  };

  Log& TheLog;

private:
  std::unique_ptr<Smram> Smram_;
  EFI_SMM_SYSTEM_TABLE2 Smst_{};
  Base2 Base2_{};
  Access2 Access2_{};
  SwDispatch2 SwDispatch_{};
  std::vector<std::pair<EFI_GUID, VOID*>> Protocols_;
  std::vector<std::unique_ptr<Handler>> Handlers_;
  std::string Current_ = "SMM core";
  bool InSmm_ = false;
  uint8_t ApmStatus_ = 0;
  uint64_t RegionState_;
};

} // namespace sim
