/*
 * Simulates the boot-services, runtime-services and console-output tables in one process, with one
 * active core at a time. The constructor fills each table with EFIAPI trampolines, which fetch
 * that core through Active and forward to its members. Handles, events, protocol-notify
 * registrations and pool blocks live in the core's own containers. The handle and event values
 * modules receive are the addresses of those records, found again by linear search. Signalling
 * queues notifications, and DispatchNotifies runs them on fibers in level order, charged to the
 * module that owns each event, until a fiber fails to finish and halts the core.
 */
#include "sim/core/dxe_core.h"

#include "sim/core/device_path.h"
#include "sim/core/fiber.h"
#include "uefi/guids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

// One open of a protocol on a handle: the GUID and the entry that OpenProtocolInformation reports.
// OpenCount counts repeated opens with the same agent, controller and attributes.
struct OpenRecord {
  EFI_GUID Protocol;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY Entry;
};

// Backs an EFI_HANDLE, whose value is this record's address. Protocols keeps install order, which
// ProtocolsPerHandle reports, and Opens holds only the opens that named an agent.
struct HandleRecord {
  std::string Name;
  std::vector<std::pair<EFI_GUID, VOID*>> Protocols;
  std::vector<OpenRecord> Opens;
  // Returns the first interface installed for Guid, or null. A null interface can itself be
  // installed, so callers use Has to tell a missing protocol apart.
  VOID* Find(const EFI_GUID& Guid) const {
    for (const auto& [G, I] : Protocols) {
      if (G == Guid) {
        return I;
      }
    }
    return nullptr;
  }
  bool Has(const EFI_GUID& Guid) const {
    return std::any_of(Protocols.begin(), Protocols.end(),
                       [&](const auto& P) { return P.first == Guid; });
  }
};

// Backs an EFI_EVENT by address. CheckEvent reads and clears Signaled. Queued keeps the event in
// Pending_ at most once. A closed record stays in Events_, and FindEvent treats it as absent.
struct EventRecord {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID* Context;
  std::optional<EFI_GUID> Group;
  std::string Owner;
  bool Signaled = false;
  bool Queued = false;
  bool Closed = false;
};

// One RegisterProtocolNotify registration, whose address is the Registration key. NewHandles
// queues handles that gained the protocol afterwards; LocateHandle by notify and LocateProtocol
// each consume them oldest first.
struct NotifyRecord {
  EFI_GUID Protocol;
  EventRecord* Event;
  std::deque<HandleRecord*> NewHandles;
};

// The single core the trampolines reach; the constructor sets it and the destructor clears it.
static DxeCore* gActive;

// With no core the call cannot be forwarded, so the process aborts instead of returning a status.
DxeCore& DxeCore::Active() {
  if (gActive == nullptr) {
    std::fprintf(stderr, "simulator: a boot service was called with no active core\n");
    std::abort();
  }
  // Every service trampoline starts here: module code that goes on after a reset ended the boot
  // under it stops at its next call, as if the reset had taken it.
  if (gActive->Halted_) {
    AbandonFiber();
  }
  return *gActive;
}

// --- EFIAPI trampolines: the tables hold these; each forwards to the active core. ---
namespace {
EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL New) {
  return DxeCore::Active().RaiseTpl(New);
}
VOID EFIAPI RestoreTplEntry(EFI_TPL Old) {
  DxeCore::Active().RestoreTpl(Old);
}
EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  return DxeCore::Active().AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolEntry(VOID* Buffer) {
  return DxeCore::Active().FreePool(Buffer);
}
EFI_STATUS EFIAPI GetMemoryMapEntry(UINTN* Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key,
                                    UINTN* DescSize, UINT32* Version) {
  return DxeCore::Active().GetMemoryMap(Size, Map, Key, DescSize, Version);
}
EFI_STATUS EFIAPI CreateEventEntry(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Fn, VOID* Ctx,
                                   EFI_EVENT* Event) {
  return DxeCore::Active().CreateEvent(Type, Tpl, Fn, Ctx, nullptr, Event);
}
EFI_STATUS EFIAPI CreateEventExEntry(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Fn, const VOID* Ctx,
                                     const EFI_GUID* Group, EFI_EVENT* Event) {
  return DxeCore::Active().CreateEvent(Type, Tpl, Fn, const_cast<VOID*>(Ctx), Group, Event);
}
EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT Event) {
  return DxeCore::Active().SignalEvent(Event);
}
EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT Event) {
  return DxeCore::Active().CloseEvent(Event);
}
EFI_STATUS EFIAPI CheckEventEntry(EFI_EVENT Event) {
  return DxeCore::Active().CheckEvent(Event);
}
// Every call returns EFI_UNSUPPORTED without reading or writing its arguments.
EFI_STATUS EFIAPI WaitForEventEntry(UINTN, EFI_EVENT*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                                EFI_INTERFACE_TYPE Type, VOID* Interface) {
  return DxeCore::Active().InstallProtocolInterface(Handle, Guid, Type, Interface);
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                                  VOID* Interface) {
  return DxeCore::Active().UninstallProtocolInterface(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface) {
  return DxeCore::Active().HandleProtocol(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI OpenProtocolEntry(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface,
                                    EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  return DxeCore::Active().OpenProtocol(Handle, Guid, Interface, Agent, Controller, Attributes);
}
EFI_STATUS EFIAPI CloseProtocolEntry(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                                     EFI_HANDLE Controller) {
  return DxeCore::Active().CloseProtocol(Handle, Guid, Agent, Controller);
}
EFI_STATUS EFIAPI OpenProtocolInformationEntry(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                               UINTN* Count) {
  return DxeCore::Active().OpenProtocolInformation(Handle, Guid, Entries, Count);
}
EFI_STATUS EFIAPI ProtocolsPerHandleEntry(EFI_HANDLE Handle, EFI_GUID*** Guids, UINTN* Count) {
  return DxeCore::Active().ProtocolsPerHandle(Handle, Guids, Count);
}
// Installs each (GUID, interface) pair up to a null GUID; on a failure the pairs installed so far
// are removed again and the handle is left as it was.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE* Handle, ...) {
  // Fetched before the argument check so that a caller on a halted boot still stops here.
  DxeCore& Core = DxeCore::Active();
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::pair<const EFI_GUID*, VOID*>> Pairs;
  VA_LIST Marker;
  VA_START(Marker, Handle);
  // The whole list is read before anything is installed, so a failure part way through can roll
  // back exactly the pairs already installed.
  for (;;) {
    const EFI_GUID* Guid = VA_ARG(Marker, const EFI_GUID*);
    if (Guid == nullptr) {
      break;
    }
    Pairs.emplace_back(Guid, VA_ARG(Marker, VOID*));
  }
  VA_END(Marker);
  // If *Handle was null, the first install sets it to a new handle; restoring Original hands the
  // caller back null after a rollback.
  const EFI_HANDLE Original = *Handle;
  for (size_t I = 0; I < Pairs.size(); I++) {
    EFI_STATUS Status = Core.InstallProtocolInterface(Handle, Pairs[I].first, EFI_NATIVE_INTERFACE,
                                                      Pairs[I].second);
    if (EFI_ERROR(Status)) {
      // Walks back from the failed pair's index, uninstalling in reverse order; the failed pair
      // itself was never installed.
      while (I-- > 0) {
        Core.UninstallProtocolInterface(*Handle, Pairs[I].first, Pairs[I].second);
      }
      *Handle = Original;
      return Status;
    }
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(const EFI_GUID* Guid, EFI_EVENT Event,
                                              VOID** Registration) {
  return DxeCore::Active().RegisterProtocolNotify(Guid, Event, Registration);
}
EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID* Guid, VOID* Key,
                                    UINTN* Size, EFI_HANDLE* Buffer) {
  return DxeCore::Active().LocateHandle(Search, Guid, Key, Size, Buffer);
}
EFI_STATUS EFIAPI LocateHandleBufferEntry(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID* Guid,
                                          VOID* Key, UINTN* Count, EFI_HANDLE** Buffer) {
  return DxeCore::Active().LocateHandleBuffer(Search, Guid, Key, Count, Buffer);
}
EFI_STATUS EFIAPI LocateProtocolEntry(const EFI_GUID* Guid, VOID* Registration, VOID** Interface) {
  return DxeCore::Active().LocateProtocol(Guid, Registration, Interface);
}
EFI_STATUS EFIAPI LocateDevicePathEntry(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** Path,
                                        EFI_HANDLE* Device) {
  return DxeCore::Active().LocateDevicePath(Protocol, Path, Device);
}
EFI_STATUS EFIAPI DisconnectControllerEntry(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                            EFI_HANDLE Child) {
  return DxeCore::Active().DisconnectController(Controller, Driver, Child);
}
EFI_STATUS EFIAPI InstallConfigurationTableEntry(const EFI_GUID* Guid, VOID* Table) {
  return DxeCore::Active().InstallConfigurationTable(Guid, Table);
}
EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) {
  return DxeCore::Active().Stall(Microseconds);
}

EFI_STATUS EFIAPI GetTimeEntry(EFI_TIME* Time, VOID*) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The board's clock starts at a fixed date, so logs compare between runs.
  const uint64_t Seconds = DxeCore::Active().TheClock.Nanoseconds() / 1000000000ULL;
  *Time = EFI_TIME{};
  Time->Year = 2026;
  Time->Month = 12;
  Time->Day = 9;
  // Each field is derived from simulated seconds and stays within its range. At 3725 s: Hour = 15
  // + 1 % 9 = 16, Minute = 7 + 62 % 50 = 19, Second = 5.
  Time->Hour = static_cast<UINT8>(15 + Seconds / 3600 % 9);
  Time->Minute = static_cast<UINT8>(7 + Seconds / 60 % 50);
  Time->Second = static_cast<UINT8>(Seconds % 60);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetVariableEntry(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                                   UINTN* DataSize, VOID* Data) {
  return DxeCore::Active().Variables.Get(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI SetVariableEntry(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                                   UINTN DataSize, const VOID* Data) {
  return DxeCore::Active().Variables.Set(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextVariableNameEntry(UINTN* Size, CHAR16* Name, EFI_GUID* Guid) {
  return DxeCore::Active().Variables.GetNextName(Size, Name, Guid);
}
// The type is stored on the core for the host side to read, and the calling fiber is abandoned
// instead of returning.
VOID EFIAPI ResetSystemEntry(EFI_RESET_TYPE Type, EFI_STATUS, UINTN, VOID*) {
  DxeCore::Active().ResetRequest = Type;
  AbandonFiber(); // ResetSystem does not return
}

EFI_STATUS EFIAPI ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  return DxeCore::Active().OutputString(Text);
}
EFI_STATUS EFIAPI ConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}
// Only mode 0 exists, at 80 by 25, which agrees with the MaxMode of 1 set in the constructor.
EFI_STATUS EFIAPI ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns,
                                  UINTN* Rows) {
  if (Mode != 0 || Columns == nullptr || Rows == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  return EFI_SUCCESS;
}
} // namespace

// The trampolines reach the core only through gActive, so a second live core throws before any
// table is touched.
DxeCore::DxeCore(Clock& C, Log& L, VariableStore& V) : TheClock(C), TheLog(L), Variables(V) {
  if (gActive != nullptr) {
    throw std::logic_error("only one simulated DXE core can be active");
  }
  gActive = this;

  Boot_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
               sizeof(EFI_BOOT_SERVICES), 0, 0};
  Boot_.RaiseTPL = RaiseTplEntry;
  Boot_.RestoreTPL = RestoreTplEntry;
  Boot_.GetMemoryMap = GetMemoryMapEntry;
  Boot_.AllocatePool = AllocatePoolEntry;
  Boot_.FreePool = FreePoolEntry;
  Boot_.CreateEvent = CreateEventEntry;
  Boot_.WaitForEvent = WaitForEventEntry;
  Boot_.SignalEvent = SignalEventEntry;
  Boot_.CloseEvent = CloseEventEntry;
  Boot_.CheckEvent = CheckEventEntry;
  Boot_.InstallProtocolInterface = InstallProtocolInterfaceEntry;
  Boot_.UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  Boot_.HandleProtocol = HandleProtocolEntry;
  Boot_.RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  Boot_.LocateHandle = LocateHandleEntry;
  Boot_.LocateDevicePath = LocateDevicePathEntry;
  Boot_.DisconnectController = DisconnectControllerEntry;
  Boot_.InstallConfigurationTable = InstallConfigurationTableEntry;
  Boot_.Stall = StallEntry;
  Boot_.OpenProtocol = OpenProtocolEntry;
  Boot_.CloseProtocol = CloseProtocolEntry;
  Boot_.OpenProtocolInformation = OpenProtocolInformationEntry;
  Boot_.ProtocolsPerHandle = ProtocolsPerHandleEntry;
  Boot_.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  Boot_.LocateHandleBuffer = LocateHandleBufferEntry;
  Boot_.LocateProtocol = LocateProtocolEntry;
  Boot_.CreateEventEx = CreateEventExEntry;

  Runtime_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
                  sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  Runtime_.GetTime = GetTimeEntry;
  Runtime_.GetVariable = GetVariableEntry;
  Runtime_.GetNextVariableName = GetNextVariableNameEntry;
  Runtime_.SetVariable = SetVariableEntry;
  Runtime_.ResetSystem = ResetSystemEntry;

  ConOut_.Reset = ConOutReset;
  ConOut_.OutputString = ConOutOutputString;
  ConOut_.TestString = ConOutTestString;
  ConOut_.QueryMode = ConOutQueryMode;
  ConOut_.SetMode = ConOutSetMode;
  ConOut_.SetAttribute = ConOutSetAttribute;
  ConOut_.ClearScreen = ConOutClearScreen;
  ConOut_.SetCursorPosition = ConOutSetCursor;
  ConOut_.EnableCursor = ConOutEnableCursor;
  ConOutMode_.MaxMode = 1;
  ConOut_.Mode = &ConOutMode_;

  System_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
                 sizeof(EFI_SYSTEM_TABLE), 0, 0};
  System_.FirmwareVendor = reinterpret_cast<CHAR16*>(Vendor_.data());
  System_.FirmwareRevision = 0x00010000;
  // This handle carries no protocols, so an AllHandles search does not list it.
  System_.ConsoleOutHandle = CreateImageHandle("ConsoleOut");
  System_.ConOut = &ConOut_;
  System_.StdErr = &ConOut_;
  System_.RuntimeServices = &Runtime_;
  System_.BootServices = &Boot_;
}

// Frees the pool blocks that modules never freed. Handle, event and notify records go with their
// unique_ptr containers.
DxeCore::~DxeCore() {
  for (auto& [Buffer, Block] : Pool_) {
    std::free(Buffer);
  }
  gActive = nullptr;
}

// Each record gets its own heap allocation, so its address, which serves as the EFI_HANDLE, stays
// fixed as Handles_ grows.
EFI_HANDLE DxeCore::CreateImageHandle(const std::string& Name) {
  Handles_.push_back(std::make_unique<HandleRecord>());
  Handles_.back()->Name = Name;
  return Handles_.back().get();
}

// Any value that is not a live record's address, including a deleted handle's, gives null; callers
// turn that into EFI_INVALID_PARAMETER.
HandleRecord* DxeCore::FindHandle(EFI_HANDLE Handle) const {
  for (const auto& H : Handles_) {
    if (H.get() == Handle) {
      return H.get();
    }
  }
  return nullptr;
}

std::string DxeCore::HandleName(EFI_HANDLE Handle) const {
  HandleRecord* H = FindHandle(Handle);
  return H == nullptr ? "?" : H->Name;
}

// Closed events are skipped, so every service that takes an event rejects a closed one with
// EFI_INVALID_PARAMETER.
EventRecord* DxeCore::FindEvent(EFI_EVENT Event) const {
  for (const auto& E : Events_) {
    if (E.get() == Event && !E->Closed) {
      return E.get();
    }
  }
  return nullptr;
}

// --- Task priority levels and notifications ---

EFI_TPL DxeCore::RaiseTpl(EFI_TPL NewTpl) {
  // A request to lower the level through RaiseTPL is logged against the current module but still
  // applied.
  EFI_TPL Old = Tpl_;
  if (NewTpl < Old) {
    TheLog.Line("core", "RaiseTPL to a lower level (" + std::to_string(NewTpl) + " < " +
                            std::to_string(Old) + ") by " + Current_);
  }
  Tpl_ = NewTpl;
  return Old;
}

// Notifications queued above OldTpl run before the level drops, each at its own level, so a module
// that restores sees them already done.
void DxeCore::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > Tpl_) {
    TheLog.Line("core", "RestoreTPL to a higher level by " + Current_);
  }
  DispatchNotifies(OldTpl);
  Tpl_ = OldTpl;
}

// An event signalled several times before dispatch runs its notification once.
void DxeCore::QueueNotify(EventRecord* E) {
  if (!E->Queued) {
    E->Queued = true;
    Pending_.push_back(E);
  }
}

// Runs queued notification functions whose level is above Above, highest level first and in
// signal order within a level, each at its own level and charged to the module that owns it.
void DxeCore::DispatchNotifies(EFI_TPL Above) {
  // The scan restarts after each run because a notification can signal further events. The strict
  // greater-than keeps the earliest queued event among equal levels, which gives signal order.
  while (!Halted_) {
    auto Best = Pending_.end();
    for (auto It = Pending_.begin(); It != Pending_.end(); ++It) {
      if ((*It)->NotifyTpl > Above &&
          (Best == Pending_.end() || (*It)->NotifyTpl > (*Best)->NotifyTpl)) {
        Best = It;
      }
    }
    if (Best == Pending_.end()) {
      return;
    }
    EventRecord* E = *Best;
    Pending_.erase(Best);
    E->Queued = false;
    // A closed event's queue entry is dropped without running.
    if (E->Closed) {
      continue;
    }
    if (Unloaded_.count(E->Owner) != 0) {
      TheLog.Line("core", "event of the unloaded " + E->Owner +
                              " signalled: its notification function is gone, not called");
      continue;
    }
    // Signaled is cleared before the function runs, so a notification that signals its own event
    // queues it again.
    E->Signaled = false;
    EFI_TPL Saved = Tpl_;
    Tpl_ = E->NotifyTpl;
    {
      ModuleScope Scope(*this, E->Owner);
      // If RunOnFiber returns false, the core is marked halted; this loop then stops and Active
      // abandons the next caller.
      Halted_ = !RunOnFiber([E] { E->Notify(E, E->Context); });
    }
    // The dispatcher's level comes back after each run, whatever level the notification left.
    Tpl_ = Saved;
  }
}

EFI_STATUS DxeCore::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                VOID* Context, const EFI_GUID* Group, EFI_EVENT* Event) {
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Any bit outside these four rejects the type, except the exit-boot-services type, which is
  // accepted only as that exact value.
  const UINT32 Known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if ((Type & ~Known) != 0 && Type != EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0) {
    // Events that notify need a function and a level strictly between TPL_APPLICATION and
    // TPL_HIGH_LEVEL.
    if (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto E = std::make_unique<EventRecord>();
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  E->Notify = Notify;
  E->Context = Context;
  if (Group != nullptr) {
    E->Group = *Group;
  }
  // The owner decides whose notification is skipped after an unload and which module a run is
  // charged to.
  E->Owner = Current_;
  *Event = E.get();
  Events_.push_back(std::move(E));
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::SignalEvent(EFI_EVENT Event) {
  EventRecord* E = FindEvent(Event);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A grouped event signals every open event with the same group GUID, itself included; an
  // ungrouped event signals only itself.
  std::vector<EventRecord*> Targets;
  if (E->Group) {
    for (const auto& Other : Events_) {
      if (!Other->Closed && Other->Group && *Other->Group == *E->Group) {
        Targets.push_back(Other.get());
      }
    }
  } else {
    Targets.push_back(E);
  }
  for (EventRecord* T : Targets) {
    T->Signaled = true;
    if ((T->Type & EVT_NOTIFY_SIGNAL) != 0) {
      QueueNotify(T);
    }
  }
  // Notifications above the caller's level run before this returns; those at or below it wait for
  // RestoreTpl.
  DispatchNotifies(Tpl_);
  return EFI_SUCCESS;
}

// Signals a group from the host side by GUID alone, so no event of the group needs to be at hand;
// the result is the same as signalling a member.
void DxeCore::SignalEventGroup(const EFI_GUID& Group) {
  TheLog.Line("core", "signal event group " + GuidToString(Group));
  for (const auto& E : Events_) {
    if (!E->Closed && E->Group && *E->Group == Group) {
      E->Signaled = true;
      if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
        QueueNotify(E.get());
      }
    }
  }
  DispatchNotifies(Tpl_);
}

// The record stays in Events_ marked closed, and DispatchNotifies drops any pending queue entry
// for it.
EFI_STATUS DxeCore::CloseEvent(EFI_EVENT Event) {
  EventRecord* E = FindEvent(Event);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  E->Closed = true;
  // Protocol notifications that used this event stop with it.
  Notifies_.erase(std::remove_if(Notifies_.begin(), Notifies_.end(),
                                 [&](const auto& N) { return N->Event == E; }),
                  Notifies_.end());
  return EFI_SUCCESS;
}

// Only for events without a signal notification. A signalled state is consumed, so a second check
// returns EFI_NOT_READY until the next signal.
EFI_STATUS DxeCore::CheckEvent(EFI_EVENT Event) {
  EventRecord* E = FindEvent(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (E->Signaled) {
    E->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

// --- Handles and protocols ---

EFI_STATUS DxeCore::InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                             EFI_INTERFACE_TYPE Type, VOID* Interface) {
  if (Handle == nullptr || Guid == nullptr || Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord* H;
  // A null *Handle creates a new handle named after the current module. An existing handle must be
  // live and must not already carry the GUID.
  if (*Handle == nullptr) {
    H = static_cast<HandleRecord*>(CreateImageHandle(Current_ + " handle"));
  } else {
    H = FindHandle(*Handle);
    if (H == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (H->Has(*Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  H->Protocols.push_back({*Guid, Interface});
  *Handle = H;
  // Events are collected first because a notification run from SignalEvent can register or close
  // notifications, which changes Notifies_ during the walk.
  std::vector<EventRecord*> ToSignal;
  for (const auto& N : Notifies_) {
    if (N->Protocol == *Guid) {
      N->NewHandles.push_back(H);
      ToSignal.push_back(N->Event);
    }
  }
  for (EventRecord* E : ToSignal) {
    SignalEvent(E);
  }
  return EFI_SUCCESS;
}

// Installing through the full service means registered notifications fire just as they do for
// module installs.
EFI_STATUS DxeCore::InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface) {
  return InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

// Returns the interface from the first handle, in creation order, that carries Guid; the interface
// can be null.
VOID* DxeCore::FindProtocol(const EFI_GUID& Guid) const {
  for (const auto& H : Handles_) {
    if (H->Has(Guid)) {
      return H->Find(Guid);
    }
  }
  return nullptr;
}

// Removes only the pair that matches both GUID and interface; the handle's open records are left
// as they are.
EFI_STATUS DxeCore::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                               VOID* Interface) {
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto It = H->Protocols.begin(); It != H->Protocols.end(); ++It) {
    if (It->first == *Guid && It->second == Interface) {
      H->Protocols.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// *Interface is cleared before the handle lookup, so every failure after the argument check leaves
// it null.
EFI_STATUS DxeCore::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface) {
  if (Guid == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!H->Has(*Guid)) {
    return EFI_UNSUPPORTED;
  }
  *Interface = H->Find(*Guid);
  return EFI_SUCCESS;
}

// With TEST_PROTOCOL, Interface may be null and is not written on success. Opens with a null agent
// return the interface but leave no record.
EFI_STATUS DxeCore::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface,
                                 EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Guid == nullptr || (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Found = nullptr;
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!H->Has(*Guid)) {
    if (Interface != nullptr) {
      *Interface = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  Found = H->Find(*Guid);
  if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Interface = Found;
  }
  // An open with the same GUID, agent, controller and attributes increments OpenCount on the
  // existing record; any difference adds a new record with count 1.
  if (Agent != nullptr) {
    for (auto& O : H->Opens) {
      if (O.Protocol == *Guid && O.Entry.AgentHandle == Agent &&
          O.Entry.ControllerHandle == Controller && O.Entry.Attributes == Attributes) {
        O.Entry.OpenCount++;
        return EFI_SUCCESS;
      }
    }
    H->Opens.push_back({*Guid, {Agent, Controller, Attributes, 1}});
  }
  return EFI_SUCCESS;
}

// Removes every record for this GUID, agent and controller, whatever its attributes or OpenCount,
// so one close undoes all matching opens.
EFI_STATUS DxeCore::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                                  EFI_HANDLE Controller) {
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr || Guid == nullptr || Agent == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Before = H->Opens.size();
  H->Opens.erase(std::remove_if(H->Opens.begin(), H->Opens.end(),
                                [&](const OpenRecord& O) {
                                  return O.Protocol == *Guid && O.Entry.AgentHandle == Agent &&
                                         O.Entry.ControllerHandle == Controller;
                                }),
                 H->Opens.end());
  return H->Opens.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// The entries are a pool copy the caller frees. With no opens, the block still exists, because
// AllocatePool allocates 1 byte for size 0, and Count is 0.
EFI_STATUS DxeCore::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                            UINTN* Count) {
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr || Guid == nullptr || Entries == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!H->Has(*Guid)) {
    return EFI_NOT_FOUND;
  }
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Found;
  for (const auto& O : H->Opens) {
    if (O.Protocol == *Guid) {
      Found.push_back(O.Entry);
    }
  }
  VOID* Memory = nullptr;
  EFI_STATUS Status = AllocatePool(EfiBootServicesData, Found.size() * sizeof(Found[0]), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Found.empty()) {
    std::memcpy(Memory, Found.data(), Found.size() * sizeof(Found[0]));
  }
  *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Memory);
  *Count = Found.size();
  return EFI_SUCCESS;
}

// The array is pool memory for the caller to free. Each element points into the handle's Protocols
// vector, so it stays valid only while that handle's protocol list is unchanged.
EFI_STATUS DxeCore::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Guids, UINTN* Count) {
  HandleRecord* H = FindHandle(Handle);
  if (H == nullptr || Guids == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Memory = nullptr;
  EFI_STATUS Status =
      AllocatePool(EfiBootServicesData, H->Protocols.size() * sizeof(EFI_GUID*), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The GUIDs themselves stay the core's, as in firmware.
  auto** Out = static_cast<EFI_GUID**>(Memory);
  for (size_t I = 0; I < H->Protocols.size(); I++) {
    Out[I] = &H->Protocols[I].first;
  }
  *Guids = Out;
  *Count = H->Protocols.size();
  return EFI_SUCCESS;
}

// The record is destroyed, so its address no longer passes FindHandle.
void DxeCore::DeleteHandle(EFI_HANDLE Handle) {
  Handles_.erase(std::remove_if(Handles_.begin(), Handles_.end(),
                                [&](const auto& H) { return H.get() == Handle; }),
                 Handles_.end());
}

// Only installs made after this call are queued. The Registration value stays valid until
// CloseEvent on Event removes the record.
EFI_STATUS DxeCore::RegisterProtocolNotify(const EFI_GUID* Guid, EFI_EVENT Event,
                                           VOID** Registration) {
  EventRecord* E = FindEvent(Event);
  if (Guid == nullptr || E == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Notifies_.push_back(std::make_unique<NotifyRecord>(NotifyRecord{*Guid, E, {}}));
  *Registration = Notifies_.back().get();
  return EFI_SUCCESS;
}

// ByRegisterNotify takes at most one handle, the oldest queued on the matching registration.
// AllHandles lists handles with at least one protocol, and ByProtocol lists those carrying Guid.
// Both list handles in creation order.
std::vector<HandleRecord*> DxeCore::HandlesWith(const EFI_GUID* Guid, EFI_LOCATE_SEARCH_TYPE Search,
                                                VOID* Key) {
  std::vector<HandleRecord*> Found;
  if (Search == ByRegisterNotify) {
    for (const auto& N : Notifies_) {
      if (N.get() == Key && !N->NewHandles.empty()) {
        Found.push_back(N->NewHandles.front());
        N->NewHandles.pop_front();
      }
    }
    return Found;
  }
  for (const auto& H : Handles_) {
    if (Search == AllHandles ? !H->Protocols.empty() : (Guid != nullptr && H->Has(*Guid))) {
      Found.push_back(H.get());
    }
  }
  return Found;
}

EFI_STATUS DxeCore::LocateHandle(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID* Guid, VOID* Key,
                                 UINTN* BufferSize, EFI_HANDLE* Buffer) {
  // Search values past ByProtocol in the enumeration are rejected.
  if (BufferSize == nullptr || (Search == ByProtocol && Guid == nullptr) ||
      (Search == ByRegisterNotify && Key == nullptr) || Search > ByProtocol) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<HandleRecord*> Found = HandlesWith(Guid, Search, Key);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // The size is checked before the buffer, so a first call with size 0 and a null buffer learns
  // the size: three handles with 8-byte pointers need 24.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t I = 0; I < Found.size(); I++) {
    Buffer[I] = Found[I];
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Both outputs are cleared after the argument check, so a later failure leaves Count 0 and Buffer
// null. On success the caller frees the pool array.
EFI_STATUS DxeCore::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID* Guid,
                                       VOID* Key, UINTN* Count, EFI_HANDLE** Buffer) {
  if (Count == nullptr || Buffer == nullptr || Search > ByProtocol ||
      (Search == ByProtocol && Guid == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Buffer = nullptr;
  std::vector<HandleRecord*> Found = HandlesWith(Guid, Search, Key);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID* Memory = nullptr;
  EFI_STATUS Status = AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE* Handles = static_cast<EFI_HANDLE*>(Memory);
  for (size_t I = 0; I < Found.size(); I++) {
    Handles[I] = Found[I];
  }
  *Count = Found.size();
  *Buffer = Handles;
  return EFI_SUCCESS;
}

// With a registration, queued handles are consumed until one still carries Guid, and handles that
// have lost it are dropped. Without one, the first handle in creation order with Guid wins.
EFI_STATUS DxeCore::LocateProtocol(const EFI_GUID* Guid, VOID* Registration, VOID** Interface) {
  if (Guid == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Registration != nullptr) {
    for (const auto& N : Notifies_) {
      if (N.get() == Registration) {
        while (!N->NewHandles.empty()) {
          HandleRecord* H = N->NewHandles.front();
          N->NewHandles.pop_front();
          if (H->Has(*Guid)) {
            *Interface = H->Find(*Guid);
            return EFI_SUCCESS;
          }
        }
      }
    }
    return EFI_NOT_FOUND;
  }
  for (const auto& H : Handles_) {
    if (H->Has(*Guid)) {
      *Interface = H->Find(*Guid);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Among handles that carry both Protocol and a device path, picks the one whose first path
// instance is the longest node-wise prefix of *DevicePath; on a tie the earlier handle stays. On
// success *DevicePath moves past the matched bytes to the remaining nodes.
EFI_STATUS DxeCore::LocateDevicePath(const EFI_GUID* Protocol,
                                     EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_HANDLE* Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord* Best = nullptr;
  size_t BestBytes = 0;
  for (const auto& H : Handles_) {
    const auto* Path =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(H->Find(gEfiDevicePathProtocolGuid));
    if (!H->Has(*Protocol) || Path == nullptr) {
      continue;
    }
    auto Matched = MatchDevicePathPrefix(Path, *DevicePath);
    // Example: paths of a PCI root node alone (12 bytes) and of a PCI root plus a PCI node (18
    // bytes), tested against a path that adds a SATA node, match 12 and 18 bytes. The second wins
    // and *DevicePath is left at the SATA node.
    if (Matched && (Best == nullptr || *Matched > BestBytes)) {
      Best = H.get();
      BestBytes = *Matched;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A null Device is reported only after some handle has matched; with no match the result is
  // EFI_NOT_FOUND.
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*DevicePath) +
                                                            BestBytes);
  return EFI_SUCCESS;
}

// Logs the call and appends the controller's name to Disconnected for the host to inspect; the
// driver and child arguments are not used.
EFI_STATUS DxeCore::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE, EFI_HANDLE) {
  HandleRecord* H = FindHandle(Controller);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TheLog.Line("core", "DisconnectController(" + H->Name + ") by " + Current_);
  Disconnected.push_back(H->Name);
  return EFI_SUCCESS;
}

// From now on DispatchNotifies skips notifications of events this module owns; its handles, events
// and pool blocks remain.
void DxeCore::UnloadImage(const std::string& Module) {
  Unloaded_.insert(Module);
  TheLog.Line("core", Module + " unloaded: its entry returned an error");
}

// A null table removes the GUID's entry, an existing GUID gets its table replaced in place, and a
// new GUID is appended. System_ is refreshed after every change because push_back can move
// Config_'s storage.
EFI_STATUS DxeCore::InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(Config_.begin(), Config_.end(),
                         [&](const EFI_CONFIGURATION_TABLE& E) { return E.VendorGuid == *Guid; });
  if (Table == nullptr) {
    if (It == Config_.end()) {
      return EFI_NOT_FOUND;
    }
    Config_.erase(It);
  } else if (It != Config_.end()) {
    It->VendorTable = Table;
  } else {
    Config_.push_back({*Guid, Table});
  }
  System_.NumberOfTableEntries = Config_.size();
  System_.ConfigurationTable = Config_.empty() ? nullptr : Config_.data();
  return EFI_SUCCESS;
}

// --- Memory ---

EFI_STATUS DxeCore::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  // Types from EfiMaxMemoryType up to below 0x70000000, and conventional memory, are rejected;
  // values at or above it pass.
  if (Buffer == nullptr || (Type >= EfiMaxMemoryType && Type < 0x70000000U) ||
      Type == EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  // Counts down to a forced failure. Starting at 3, the first two calls succeed and the third and
  // every later call fail, because the counter is parked at 1. A value of 0 never fails.
  if (PoolFailCountdown_ > 0 && --PoolFailCountdown_ == 0) {
    PoolFailCountdown_ = 1; // stays exhausted
    RefusedAllocations_++;
    return EFI_OUT_OF_RESOURCES;
  }
  // Requests over 4 GiB fail before malloc is tried.
  if (Size > (1ULL << 32)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size 0 still gets a distinct non-null block, so FreePool can find it in Pool_.
  VOID* Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Fresh pool is not zeroed on real firmware either; a recognisable pattern shows reads of
  // memory that was never written.
  std::memset(Memory, 0xAF, Size);
  // Size, type and current module are kept for LeakReport.
  Pool_[Memory] = PoolBlock{Size, Type, Current_};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

// A pointer not in Pool_, such as one already freed, is counted and logged, and the call returns
// an error instead of stopping the run.
EFI_STATUS DxeCore::FreePool(VOID* Buffer) {
  auto It = Pool_.find(Buffer);
  if (It == Pool_.end()) {
    BadFrees_++;
    TheLog.Line("core", "FreePool of a pointer that is not pool memory, by " + Current_);
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  Pool_.erase(It);
  return EFI_SUCCESS;
}

// Reports one line per owner, in name order from the std::map. An owner with blocks of 16 and 32
// bytes gets "2 pool blocks, 48 bytes not freed".
std::vector<std::string> DxeCore::LeakReport(const std::set<std::string>& Resident) const {
  std::map<std::string, std::pair<size_t, size_t>> PerOwner;
  for (const auto& [Buffer, Block] : Pool_) {
    // Runtime data a resident driver holds (a mailbox it shares with SMM) is its state.
    if (Block.Type == EfiRuntimeServicesData && Resident.count(Block.Owner) != 0) {
      continue;
    }
    auto& Entry = PerOwner[Block.Owner];
    Entry.first++;
    Entry.second += Block.Size;
  }
  std::vector<std::string> Lines;
  for (const auto& [Owner, Counts] : PerOwner) {
    Lines.push_back(Owner + ": " + std::to_string(Counts.first) + " pool blocks, " +
                    std::to_string(Counts.second) + " bytes not freed");
  }
  return Lines;
}

// Each new map increments MapKey_, so a key returned by an earlier GetMemoryMap no longer equals
// the current one.
void DxeCore::SetMemoryMap(std::vector<EFI_MEMORY_DESCRIPTOR> Map, UINTN DescriptorSize) {
  MemoryMap_ = std::move(Map);
  DescriptorSize_ = DescriptorSize;
  MapKey_++;
}

// Descriptor size and version are written even when the buffer is too small, so a sizing call with
// *MapSize 0 learns both.
EFI_STATUS DxeCore::GetMemoryMap(UINTN* MapSize, EFI_MEMORY_DESCRIPTOR* Map, UINTN* MapKey,
                                 UINTN* DescriptorSize, UINT32* DescriptorVersion) {
  if (MapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Stride = DescriptorSize_;
  const UINTN Needed = MemoryMap_.size() * Stride;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = Stride;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = 1;
  }
  if (*MapSize < Needed) {
    *MapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8* Out = reinterpret_cast<UINT8*>(Map);
  for (const auto& D : MemoryMap_) {
    // Each slot is Stride bytes, zeroed and then filled with as much of the descriptor as fits. A
    // stride wider than the struct leaves zero padding, and a narrower one truncates the
    // descriptor.
    std::memset(Out, 0, Stride);
    std::memcpy(Out, &D, std::min<UINTN>(Stride, sizeof(D)));
    Out += Stride;
  }
  *MapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = MapKey_;
  }
  return EFI_SUCCESS;
}

// The simulated clock jumps ahead instead of waiting, so GetTime sees the elapsed time at once.
EFI_STATUS DxeCore::Stall(UINTN Microseconds) {
  TheClock.AdvanceMicroseconds(Microseconds);
  return EFI_SUCCESS;
}

// Every character is kept in Console_. Each newline sends the line built so far to the log under
// the current module, carriage returns are left out of log lines, and a trailing partial line
// waits for a later call.
EFI_STATUS DxeCore::OutputString(const CHAR16* Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // When console failure is injected, nothing is recorded and the call returns EFI_DEVICE_ERROR.
  if (ConsoleFails_) {
    return EFI_DEVICE_ERROR;
  }
  for (const CHAR16* P = Text; *P != 0; P++) {
    Console_ += *P;
    if (*P == u'\n') {
      TheLog.Line(Current_ + " (console)", ConsoleLine_);
      ConsoleLine_.clear();
    } else if (*P != u'\r') {
      ConsoleLine_ += Utf16ToUtf8(std::u16string(1, *P));
    }
  }
  return EFI_SUCCESS;
}

} // namespace sim
