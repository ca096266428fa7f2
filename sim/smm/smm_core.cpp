/*
 * Simulates SMM for one boot: SMRAM mapped onto the machine, an SMM system table whose pool and
 * protocol services act on this core, the SMM Base 2 and SMM Access 2 protocols, a software-SMI
 * dispatcher, and the APM ports that raise SMIs. The EFIAPI functions in the anonymous namespace
 * are the entries firmware code calls. The protocol entries recover the core from the wrapper
 * struct that each protocol opens. The system-table entries get no instance, so they go through
 * the core recorded in gActive. RunInSmm sets the in-SMM flag and the module that allocations and
 * registrations are charged to, and RaiseSwSmi runs every matching handler that way.
 */
#include "sim/smm/smm_core.h"

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "sim/core/guid_util.h"

namespace sim {

namespace {

// Set by the most recently constructed core and cleared by its destructor; Active() throws while
// it is null.
SmmCore* gActive;

EFI_STATUS EFIAPI SmstAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  return SmmCore::Active().AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI SmstFreePool(VOID* Buffer) {
  return SmmCore::Active().FreePool(Buffer);
}
EFI_STATUS EFIAPI SmstInstallProtocol(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                      EFI_INTERFACE_TYPE Type, VOID* Interface) {
  // Only native interfaces are stored.
  if (Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return SmmCore::Active().InstallProtocol(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI SmstLocateProtocol(const EFI_GUID* Guid, VOID*, VOID** Interface) {
  return SmmCore::Active().LocateProtocol(Guid, Interface);
}

EFI_STATUS EFIAPI Base2InSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram) {
  if (This == nullptr || InSmram == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *InSmram = reinterpret_cast<const SmmCore::Base2*>(This)->Core->InSmm() ? TRUE : FALSE;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Base2GetSmst(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst) {
  if (This == nullptr || Smst == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SmmCore* Core = reinterpret_cast<const SmmCore::Base2*>(This)->Core;
  // Outside SMM the table's address is not given away.
  if (!Core->InSmm()) {
    return EFI_UNSUPPORTED;
  }
  *Smst = Core->Smst();
  return EFI_SUCCESS;
}

SmmCore* AccessCore(const EFI_SMM_ACCESS2_PROTOCOL* This) {
  return reinterpret_cast<const SmmCore::Access2*>(This)->Core;
}
EFI_STATUS EFIAPI AccessOpen(EFI_SMM_ACCESS2_PROTOCOL* This) {
  // Open and lock state live in the protocol structure itself. Open is refused once the region is
  // locked, and Lock is refused while it is open, so locking needs a Close first.
  if (This->LockState) {
    return EFI_ACCESS_DENIED;
  }
  This->OpenState = TRUE;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AccessClose(EFI_SMM_ACCESS2_PROTOCOL* This) {
  This->OpenState = FALSE;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AccessLock(EFI_SMM_ACCESS2_PROTOCOL* This) {
  if (This->OpenState) {
    return EFI_ACCESS_DENIED;
  }
  This->LockState = TRUE;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AccessGetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* Size,
                                        EFI_SMRAM_DESCRIPTOR* Map) {
  if (This == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return AccessCore(This)->GetCapabilities(Size, Map);
}

SmmCore* DispatchCore(const EFI_SMM_SW_DISPATCH2_PROTOCOL* This) {
  return reinterpret_cast<const SmmCore::SwDispatch2*>(This)->Core;
}
EFI_STATUS EFIAPI SwRegister(const EFI_SMM_SW_DISPATCH2_PROTOCOL* This,
                             EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                             EFI_SMM_SW_REGISTER_CONTEXT* Context, EFI_HANDLE* Handle) {
  return DispatchCore(This)->Register(Function, Context, Handle);
}
EFI_STATUS EFIAPI SwUnRegister(const EFI_SMM_SW_DISPATCH2_PROTOCOL* This, EFI_HANDLE Handle) {
  return DispatchCore(This)->UnRegister(Handle);
}

// The calling thread's CPU time: what a handler costs, whatever else the host is running.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return std::chrono::seconds(T.tv_sec) + std::chrono::nanoseconds(T.tv_nsec);
}

std::string Hex(uint64_t Value) {
  char T[24];
  std::snprintf(T, sizeof(T), "0x%llX", static_cast<unsigned long long>(Value));
  return T;
}

} // namespace

SmmCore& SmmCore::Active() {
  if (gActive == nullptr) {
    throw std::logic_error("an SMM service was called with no SMM core");
  }
  return *gActive;
}

SmmCore::SmmCore(Machine& M, Log& L, std::vector<SmramRange> Ranges)
    : TheLog(L), Smram_(std::make_unique<Smram>(std::move(Ranges))),
      RegionState_(EFI_SMRAM_CLOSED | EFI_CACHEABLE) {
  Smst_.Hdr.Signature = SMM_SMST_SIGNATURE;
  Smst_.Hdr.Revision = (1U << 16) | 70U;
  Smst_.Hdr.HeaderSize = sizeof(Smst_);
  Smst_.SmmAllocatePool = SmstAllocatePool;
  Smst_.SmmFreePool = SmstFreePool;
  Smst_.NumberOfCpus = 1;
  Smst_.SmmInstallProtocolInterface = SmstInstallProtocol;
  Smst_.SmmLocateProtocol = SmstLocateProtocol;

  Base2_.Protocol = {Base2InSmm, Base2GetSmst};
  Base2_.Core = this;
  Access2_.Protocol = {AccessOpen, AccessClose, AccessLock, AccessGetCapabilities, FALSE, FALSE};
  Access2_.Core = this;
  SwDispatch_.Protocol = {SwRegister, SwUnRegister, 0xFF};
  SwDispatch_.Core = this;
  Protocols_.push_back({gEfiSmmSwDispatch2ProtocolGuid, &SwDispatch_});

  // SMRAM seen through the machine: an access by system address reaches the same bytes.
  for (const SmramRange& R : Smram_->Ranges()) {
    // The hooks copy Width bytes to or from host memory at the system address itself, using the
    // low bytes of the value.
    M.MapMmio(
        R.Base, R.Size,
        [](uint64_t Address, uint8_t Width) {
          uint64_t Value = 0;
          std::memcpy(&Value, reinterpret_cast<const void*>(Address), Width);
          return Value;
        },
        [](uint64_t Address, uint8_t Width, uint64_t Value) {
          std::memcpy(reinterpret_cast<void*>(Address), &Value, Width);
        });
  }
  // This maps ports 0xB2 and 0xB3. Writing 0xB2 raises a software SMI with the written byte, and
  // writing 0xB3 sets the status byte handed to handlers. Reading 0xB3 returns that status, and
  // reading 0xB2 gives 0xFF.
  M.MapIo(
      kApmControlPort, 2,
      [this](uint16_t Port, uint8_t) -> uint32_t {
        return Port == kApmStatusPort ? ApmStatus_ : 0xFF;
      },
      [this](uint16_t Port, uint8_t, uint32_t Value) {
        if (Port == kApmControlPort) {
          RaiseSwSmi(static_cast<uint8_t>(Value));
        } else {
          ApmStatus_ = static_cast<uint8_t>(Value);
        }
      });
  // The core becomes active only after all mapping has succeeded, so a constructor that throws
  // leaves the previous core in place.
  gActive = this;
}

SmmCore::~SmmCore() {
  // A newer core may have replaced this one as active; in that case it is left alone.
  if (gActive == this) {
    gActive = nullptr;
  }
}

void SmmCore::InstallProtocols(DxeCore& Core) {
  EFI_HANDLE H = nullptr;
  // Both installs share H, so the second uses whatever handle the first left in it.
  Core.InstallProtocol(&H, gEfiSmmBase2ProtocolGuid, &Base2_);
  Core.InstallProtocol(&H, gEfiSmmAccess2ProtocolGuid, &Access2_);
  std::string Text = "SMRAM";
  for (const SmramRange& R : Smram_->Ranges()) {
    // Ranges are logged with inclusive ends; for example, base 0x7F000000 with size 0x1000000
    // shows as 0x7F000000-0x7FFFFFFF.
    Text += " " + Hex(R.Base) + "-" + Hex(R.Base + R.Size - 1);
  }
  TheLog.Line("smm", Text + "; SMM Base 2 and SMM Access 2 installed");
}

void SmmCore::RunInSmm(const std::string& Module, const std::function<void()>& Body) {
  // Saving and restoring both values lets RunInSmm nest, as when Body raises a software SMI whose
  // handlers run inside it.
  const bool WasInSmm = InSmm_;
  const std::string Saved = Current_;
  InSmm_ = true;
  Current_ = Module;
  Body();
  Current_ = Saved;
  InSmm_ = WasInSmm;
}

void SmmCore::RaiseSwSmi(uint8_t Value) {
  SmiCount++;
  bool Served = false;
  const auto Start = ThreadCpuTime();
  // The loop uses an index and checks the size on each pass, so handlers registered during the SMI
  // also run. Because each Handler is held by unique_ptr, it stays at a fixed address while the
  // vector grows.
  for (size_t I = 0; I < Handlers_.size(); I++) {
    Handler& H = *Handlers_[I];
    if (H.Value != Value) {
      continue;
    }
    Served = true;
    // The context holds CPU index 0, the command byte and the current APM status byte.
    EFI_SMM_SW_CONTEXT Context{0, Value, ApmStatus_};
    RunInSmm(H.Owner, [&] { H.Function(&H, &Context, nullptr, nullptr); });
  }
  // Uses thread CPU time, so other load on the host does not count.
  LastSmiTime = ThreadCpuTime() - Start;
  SmiTime += LastSmiTime;
  TheLog.Line("smm",
              "software SMI " + Hex(Value) + (Served ? "" : ": no handler registered for it"));
}

EFI_STATUS SmmCore::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  // EfiConventionalMemory and the undefined types between EfiMaxMemoryType and 0x70000000 are
  // refused. Types from 0x70000000 up are accepted.
  if (Buffer == nullptr || Type == EfiConventionalMemory ||
      (Type >= EfiMaxMemoryType && Type < 0x70000000U)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = Smram_->Allocate(Size, Current_);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS SmmCore::FreePool(VOID* Buffer) {
  // A pointer that Smram does not know as a pool block is refused and logged with the current
  // module.
  if (!Smram_->Free(Buffer)) {
    TheLog.Line("smm", Current_ + " freed " + Hex(reinterpret_cast<uintptr_t>(Buffer)) +
                           ", which is no SMM pool block");
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SmmCore::InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID* Guid, VOID* Interface) {
  if (Handle == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Duplicate GUIDs are kept. LocateProtocol returns the first match, so the dispatcher entered by
  // the constructor wins over any later entry with its GUID.
  Protocols_.push_back({*Guid, Interface});
  if (*Handle == nullptr) {
    *Handle = reinterpret_cast<EFI_HANDLE>(static_cast<uintptr_t>(Protocols_.size()));
  }
  return EFI_SUCCESS;
}

EFI_STATUS SmmCore::LocateProtocol(const EFI_GUID* Guid, VOID** Interface) {
  if (Guid == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& [G, I] : Protocols_) {
    if (CompareGuid(&G, Guid)) {
      *Interface = I;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS SmmCore::GetCapabilities(UINTN* Size, EFI_SMRAM_DESCRIPTOR* Map) {
  const auto& Ranges = Smram_->Ranges();
  // This follows the two-call pattern: a short or null buffer gets the needed size back with
  // EFI_BUFFER_TOO_SMALL. For example, two ranges need 2 * sizeof(EFI_SMRAM_DESCRIPTOR) bytes.
  const UINTN Needed = Ranges.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (*Size < Needed || Map == nullptr) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t I = 0; I < Ranges.size(); I++) {
    // Each range maps one to one, with the physical start equal to the CPU start. The locked flag
    // is added while Access 2 is locked.
    Map[I] =
        EFI_SMRAM_DESCRIPTOR{Ranges[I].Base, Ranges[I].Base, Ranges[I].Size,
                             RegionState_ | (Access2_.Protocol.LockState ? EFI_SMRAM_LOCKED : 0)};
  }
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS SmmCore::Register(EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                             EFI_SMM_SW_REGISTER_CONTEXT* Context, EFI_HANDLE* Handle) {
  if (Function == nullptr || Context == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Value = Context->SwSmiInputValue;
  auto InUse = [&](UINTN V) {
    for (const auto& H : Handlers_) {
      if (H->Value == V) {
        return true;
      }
    }
    return false;
  };
  // An input value of all ones asks for a free value. The search starts at 1, so 0 is never
  // picked, and it goes up to MaximumSwiValue (0xFF).
  if (Value == ~static_cast<UINTN>(0)) {
    // The dispatcher picks a free value and tells the caller.
    for (Value = 1; Value <= SwDispatch_.Protocol.MaximumSwiValue && InUse(Value); Value++) {
    }
    if (Value > SwDispatch_.Protocol.MaximumSwiValue) {
      return EFI_OUT_OF_RESOURCES;
    }
    Context->SwSmiInputValue = Value;
  }
  // Explicit values above the maximum, or already taken, are refused. A value just assigned passes
  // this check because it was free.
  if (Value > SwDispatch_.Protocol.MaximumSwiValue || InUse(Value)) {
    return EFI_INVALID_PARAMETER;
  }
  Handlers_.push_back(std::make_unique<Handler>(Handler{Value, Function, Current_}));
  *Handle = Handlers_.back().get();
  TheLog.Line("smm", Current_ + " registered a handler for software SMI " + Hex(Value));
  return EFI_SUCCESS;
}

EFI_STATUS SmmCore::UnRegister(EFI_HANDLE Handle) {
  for (auto It = Handlers_.begin(); It != Handlers_.end(); ++It) {
    if (It->get() == Handle) {
      TheLog.Line("smm",
                  (*It)->Owner + " unregistered its handler for software SMI " + Hex((*It)->Value));
      // Erasing destroys the Handler, so its handle is no longer valid afterwards.
      Handlers_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace sim
