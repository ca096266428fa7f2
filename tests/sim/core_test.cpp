// The simulated DXE core and variable store behave as UEFI firmware does for the services the
// modules use.
#include <gtest/gtest.h>

#include "sim/core/dxe_core.h"
#include "uefi/guids.h"

namespace {

constexpr EFI_GUID kTestProtocol = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kTestGroup = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

// Each test gets a fresh clock, log, variable store and core. The members are declared in
// construction order because TheLog takes TheClock and C takes all three. BS is read from C after
// C is built.
class Core : public ::testing::Test {
protected:
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::VariableStore Variables;
  sim::DxeCore C{TheClock, TheLog, Variables};
  EFI_BOOT_SERVICES* BS = C.BootServices();
};

// Record appends the int that Context points to onto whatever vector gCalls points at. Each test
// therefore aims gCalls at its own vector before creating events, and the order of the entries
// shows the order in which notify functions ran.
std::vector<int>* gCalls;
VOID EFIAPI Record(EFI_EVENT, VOID* Context) {
  gCalls->push_back(*static_cast<int*>(Context));
}

TEST_F(Core, ProtocolNotifyFiresWhenTheProtocolArrives) {
  std::vector<int> Calls;
  gCalls = &Calls;
  int Tag = 1;
  EFI_EVENT Event = nullptr;
  VOID* Registration = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Tag, &Event), EFI_SUCCESS);
  ASSERT_EQ(BS->RegisterProtocolNotify(&kTestProtocol, Event, &Registration), EFI_SUCCESS);
  EXPECT_TRUE(Calls.empty());

  int Interface = 42;
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&H, &kTestProtocol, EFI_NATIVE_INTERFACE, &Interface),
            EFI_SUCCESS);
  // Installing the protocol signals the registered event. Record runs at once because TPL_CALLBACK
  // is above the level the test runs at.
  EXPECT_EQ(Calls, std::vector<int>{1});
  // The registration hands out each new instance once.
  VOID* Found = nullptr;
  EXPECT_EQ(BS->LocateProtocol(&kTestProtocol, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
  // The one new instance was already handed out through this registration, so a second lookup
  // finds nothing. Without a registration, any instance is found.
  EXPECT_EQ(BS->LocateProtocol(&kTestProtocol, Registration, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(BS->LocateProtocol(&kTestProtocol, nullptr, &Found), EFI_SUCCESS);
  // A second install on the same handle is refused; closing the event ends the notifications.
  EXPECT_EQ(BS->InstallProtocolInterface(&H, &kTestProtocol, EFI_NATIVE_INTERFACE, &Interface),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(BS->CloseEvent(Event), EFI_SUCCESS);
  EFI_HANDLE H2 = nullptr;
  // The status is ignored here; what matters is that the closed event records no call.
  BS->InstallProtocolInterface(&H2, &kTestProtocol, EFI_NATIVE_INTERFACE, &Interface);
  EXPECT_EQ(Calls, std::vector<int>{1});
  EXPECT_EQ(BS->SignalEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(Core, NotificationsWaitForTheirLevel) {
  std::vector<int> Calls;
  gCalls = &Calls;
  int Callback = 8, Notify = 16;
  EFI_EVENT A = nullptr, B = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Callback, &A), EFI_SUCCESS);
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &Notify, &B), EFI_SUCCESS);
  // At TPL_NOTIFY both signals are held back, because a notify function runs only when its level
  // is above the current one.
  EFI_TPL Old = BS->RaiseTPL(TPL_NOTIFY);
  BS->SignalEvent(A);
  BS->SignalEvent(B);
  EXPECT_TRUE(Calls.empty()); // neither is above the current level
  // Restoring runs the pending notifications, highest level first, and leaves the core at
  // TPL_APPLICATION.
  BS->RestoreTPL(Old);
  EXPECT_EQ(Calls, (std::vector<int>{16, 8})); // the higher level runs first
  EXPECT_EQ(C.CurrentTpl(), TPL_APPLICATION);

  // Bad arguments.
  EFI_EVENT E = nullptr;
  // A signal event needs a notify function, and TPL_HIGH_LEVEL is refused as a notify level.
  EXPECT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &E),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record, nullptr, &E),
            EFI_INVALID_PARAMETER);
  // A pointer that CreateEvent did not hand out is refused.
  EXPECT_EQ(BS->CloseEvent(reinterpret_cast<EFI_EVENT>(&Calls)), EFI_INVALID_PARAMETER);
}

TEST_F(Core, EventGroupsSignalTogether) {
  std::vector<int> Calls;
  gCalls = &Calls;
  int One = 1, Two = 2, Other = 3;
  EFI_EVENT A = nullptr, B = nullptr, X = nullptr;
  // A and B share kTestGroup, while X sits in the ready-to-boot group and must never fire here.
  BS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &One, &kTestGroup, &A);
  BS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Two, &kTestGroup, &B);
  BS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Other, &gEfiEventReadyToBootGuid, &X);
  // Signalling one member signals the whole group in creation order, giving 1 and then 2.
  BS->SignalEvent(B);
  EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
  BS->CloseEvent(A);
  // After A is closed only B remains, and the group is signalled by its GUID without any event
  // handle.
  C.SignalEventGroup(kTestGroup);
  EXPECT_EQ(Calls, (std::vector<int>{1, 2, 2}));
}

TEST_F(Core, PoolIsChargedToItsModule) {
  VOID* A = nullptr;
  VOID* B = nullptr;
  {
    // Pool allocated while Scope lives is charged to "DriverA".
    sim::DxeCore::ModuleScope Scope(C, "DriverA");
    ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 100, &A), EFI_SUCCESS);
    ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 20, &B), EFI_SUCCESS);
    EXPECT_EQ(BS->FreePool(B), EFI_SUCCESS);
    EXPECT_EQ(BS->FreePool(B), EFI_INVALID_PARAMETER); // twice
  }
  // Only A is still outstanding: one block of 100 bytes, since B's 20 bytes were freed. The failed
  // second free shows up in BadFrees instead.
  EXPECT_EQ(C.LeakReport(),
            std::vector<std::string>{"DriverA: 1 pool blocks, 100 bytes not freed"});
  EXPECT_EQ(C.BadFrees(), 1);
  EXPECT_EQ(BS->AllocatePool(static_cast<EFI_MEMORY_TYPE>(20), 1, &B), EFI_INVALID_PARAMETER);
  // A is freed only after the report was taken, so that it appeared there as a leak.
  BS->FreePool(A);
}

TEST_F(Core, StallAdvancesVirtualTime) {
  BS->Stall(1500);
  // Stall counts in microseconds, so 1500 moves the virtual clock by 1,500,000 nanoseconds.
  EXPECT_EQ(TheClock.Nanoseconds(), 1500000u);
}

TEST(VariableStore, Rules) {
  sim::VariableStore V;
  const EFI_GUID G = gSetupGuid;
  const UINT8 Data[3] = {1, 2, 3};
  const UINT32 NvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  ASSERT_EQ(V.Set(u"Var", &G, NvBs, 3, Data), EFI_SUCCESS);

  UINT8 Out[8] = {};
  // Size 2 is below the 3 stored bytes. Get writes the needed size back into Size and leaves Out
  // untouched.
  UINTN Size = 2;
  UINT32 Attributes = 0;
  EXPECT_EQ(V.Get(u"Var", &G, &Attributes, &Size, Out), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Out[0], 0); // nothing copied
  Size = sizeof(Out);
  EXPECT_EQ(V.Get(u"Var", &G, &Attributes, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attributes, NvBs);
  EXPECT_EQ(V.Get(u"Other", &G, nullptr, &Size, Out), EFI_NOT_FOUND);
  // A null size pointer is refused even though the variable exists.
  EXPECT_EQ(V.Get(u"Var", &G, nullptr, nullptr, Out), EFI_INVALID_PARAMETER);

  // Both attribute sets differ from the stored NvBs, and the second gives runtime access without
  // boot-service access; each write is refused.
  EXPECT_EQ(V.Set(u"Var", &G, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(V.Set(u"Var", &G, EFI_VARIABLE_RUNTIME_ACCESS, 1, Data), EFI_INVALID_PARAMETER);

  // Volatile variables are gone after a reset, non-volatile ones stay.
  ASSERT_EQ(V.Set(u"Volatile", &G, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, Data), EFI_SUCCESS);
  // Reset drops volatile variables and keeps the non-volatile ones.
  V.Reset();
  EXPECT_NE(V.Find(u"Var", G), nullptr);
  EXPECT_EQ(V.Find(u"Volatile", G), nullptr);

  // Size 0 deletes; deleting what is not there is an error.
  EXPECT_EQ(V.Set(u"Var", &G, NvBs, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(V.Find(u"Var", G), nullptr);
  // The variable is already gone, so a second delete reports NOT_FOUND.
  EXPECT_EQ(V.Set(u"Var", &G, NvBs, 0, nullptr), EFI_NOT_FOUND);

  // Protection applies to a name that was never written.
  V.Protect(u"Locked", G);
  EXPECT_EQ(V.Set(u"Locked", &G, NvBs, 1, Data), EFI_WRITE_PROTECTED);
}

TEST(VariableStore, ChangeSummary) {
  sim::VariableStore V;
  V.Put(u"A", gSetupGuid, 7, {1, 2, 3});
  V.Put(u"B", gSetupGuid, 7, {1});
  const auto Before = V.All();
  V.Put(u"A", gSetupGuid, 7, {1, 9, 3});
  V.Put(u"C", gSetupGuid, 3, {5});
  const UINT8 None = 0;
  // Size 0 deletes B even though a data pointer is passed.
  V.Set(u"B", &gSetupGuid, 7, 0, &None);
  // The expected list has the change to A first, then the creation of C, then the deletion of B.
  // "[0x1] 02 -> 09" gives the offset of the changed byte and its old and new values.
  EXPECT_EQ(sim::DiffVariables(Before, V.All()),
            (std::vector<std::string>{"\"A\" [0x1] 02 -> 09", "\"C\" created (1 bytes): 05",
                                      "\"B\" deleted"}));
}

} // namespace
