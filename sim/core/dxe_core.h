// The simulated DXE core: the system table with its boot and runtime services, the handle and
// protocol database, events and task priority levels, pool memory with an owner per allocation,
// the configuration table and a captured console. One instance lives for one simulated boot and
// is the active core while it exists; module code reaches it only through the tables.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/core/guid_util.h"
#include "sim/core/log.h"
#include "sim/core/variable_store.h"
#include "uefi/system_table.h"

namespace sim {

struct HandleRecord;
struct EventRecord;
struct NotifyRecord;

class DxeCore {
public:
  DxeCore(Clock& TheClock, Log& TheLog, VariableStore& Variables);
  ~DxeCore();
  DxeCore(const DxeCore&) = delete;
  DxeCore& operator=(const DxeCore&) = delete;

  // The core that the service tables currently route to.
  static DxeCore& Active();

  EFI_SYSTEM_TABLE* SystemTable() { return &System_; }
  EFI_BOOT_SERVICES* BootServices() { return &Boot_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &Runtime_; }

  // The module whose code runs now: pool allocations and debug lines are charged to it.
  const std::string& CurrentModule() const { return Current_; }
  class ModuleScope {
  public:
    ModuleScope(DxeCore& Core, const std::string& Name) : Core_(Core), Saved_(Core.Current_) {
      Core.Current_ = Name;
    }
    ~ModuleScope() { Core_.Current_ = Saved_; }

  private:
    DxeCore& Core_;
    std::string Saved_;
  };

  EFI_HANDLE CreateImageHandle(const std::string& Name);
  std::string HandleName(EFI_HANDLE Handle) const;
  EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface);
  VOID* FindProtocol(const EFI_GUID& Guid) const;
  // Signals every event of a group, as the boot manager does for ReadyToBoot.
  void SignalEventGroup(const EFI_GUID& Group);
  EFI_TPL CurrentTpl() const { return Tpl_; }

  // Pool accounting.
  struct PoolBlock {
    UINTN Size;
    EFI_MEMORY_TYPE Type;
    std::string Owner;
  };
  const std::map<VOID*, PoolBlock>& OutstandingPool() const { return Pool_; }
  // "Module: N blocks, M bytes not freed" per module with outstanding allocations; runtime data
  // held by a Resident module (one that stays in memory, like an SMM driver) is not counted.
  std::vector<std::string> LeakReport(const std::set<std::string>& Resident = {}) const;
  // Makes the Nth pool allocation from now on (1 = the next) and every one after it fail.
  void FailPoolAfter(int Count) { PoolFailCountdown_ = Count; }
  // Allocations refused so far because of FailPoolAfter.
  int RefusedAllocations() const { return RefusedAllocations_; }
  int BadFrees() const { return BadFrees_; }

  // Console output (ConOut) as written by the modules.
  const std::u16string& ConsoleText() const { return Console_; }
  void FailConsoleOutput(bool Fail) { ConsoleFails_ = Fail; }

  // Memory map returned by GetMemoryMap, and the stride it reports per descriptor.
  void SetMemoryMap(std::vector<EFI_MEMORY_DESCRIPTOR> Map, UINTN DescriptorSize);

  // Resets asked for through ResetSystem.
  std::optional<EFI_RESET_TYPE> ResetRequest;
  // A reset cut a notification function short: nothing more is dispatched, and module code
  // still running below it stops at its next service call (see sim/core/fiber.h).
  bool Halted() const { return Halted_; }

  // Service implementations (the EFIAPI trampolines forward to these).
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  EFI_STATUS FreePool(VOID* Buffer);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID* Context,
                         const EFI_GUID* Group, EFI_EVENT* Event);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                      EFI_INTERFACE_TYPE Type, VOID* Interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID* Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface);
  // Records each open (agent, controller, attributes) for OpenProtocolInformation; opens are not
  // refused for exclusivity.
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface,
                          EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                           EFI_HANDLE Controller);
  // Both return pool buffers charged to the running module, which frees them.
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries, UINTN* Count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Guids, UINTN* Count);
  // Removes a handle and everything on it (an unloaded image's handle).
  void DeleteHandle(EFI_HANDLE Handle);
  bool HandleExists(EFI_HANDLE Handle) const { return FindHandle(Handle) != nullptr; }
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* Guid, EFI_EVENT Event, VOID** Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID* Guid, VOID* Key,
                          UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID* Guid, VOID* Key,
                                UINTN* Count, EFI_HANDLE** Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* Guid, VOID* Registration, VOID** Interface);
  // The handle with Protocol whose device path matches the most leading nodes of *DevicePath;
  // *DevicePath then points at the nodes that remain.
  EFI_STATUS LocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                              EFI_HANDLE* Device);
  // Logged and kept in Disconnected; no driver model is simulated behind it.
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table);
  EFI_STATUS Stall(UINTN Microseconds);
  EFI_STATUS GetMemoryMap(UINTN* MapSize, EFI_MEMORY_DESCRIPTOR* Map, UINTN* MapKey,
                          UINTN* DescriptorSize, UINT32* DescriptorVersion);
  EFI_STATUS OutputString(const CHAR16* Text);

  Clock& TheClock;
  Log& TheLog;
  VariableStore& Variables;

  // Names of the handles DisconnectController was called for, in order.
  std::vector<std::string> Disconnected;
  // A driver whose entry returned an error is unloaded: an event it left open must not reach
  // its notification function any more (a signal to it is logged and dropped).
  void UnloadImage(const std::string& Module);

private:
  std::set<std::string> Unloaded_;
  bool Halted_ = false;
  HandleRecord* FindHandle(EFI_HANDLE Handle) const;
  EventRecord* FindEvent(EFI_EVENT Event) const;
  void QueueNotify(EventRecord* Event);
  void DispatchNotifies(EFI_TPL Above);
  std::vector<HandleRecord*> HandlesWith(const EFI_GUID* Guid, EFI_LOCATE_SEARCH_TYPE Search,
                                         VOID* Key);

  EFI_SYSTEM_TABLE System_{};
  EFI_BOOT_SERVICES Boot_{};
  EFI_RUNTIME_SERVICES Runtime_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut_{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE ConOutMode_{};
  std::u16string Vendor_ = u"Vyr board simulator";

  std::string Current_ = "core";
  EFI_TPL Tpl_ = TPL_APPLICATION;
  std::vector<std::unique_ptr<HandleRecord>> Handles_;
  std::vector<std::unique_ptr<EventRecord>> Events_;
  std::vector<std::unique_ptr<NotifyRecord>> Notifies_;
  std::deque<EventRecord*> Pending_;
  std::vector<EFI_CONFIGURATION_TABLE> Config_;
  std::map<VOID*, PoolBlock> Pool_;
  int PoolFailCountdown_ = 0;
  int RefusedAllocations_ = 0;
  int BadFrees_ = 0;
  std::u16string Console_;
  std::string ConsoleLine_;
  bool ConsoleFails_ = false;
  std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap_;
  UINTN DescriptorSize_ = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
  UINTN MapKey_ = 1;
};

} // namespace sim
