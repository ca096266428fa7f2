// A platform reset stops module code at the write itself, as hardware does: nothing after the
// write runs, dead loops included, also when the reset comes from a notification function that
// the core runs inside another module's service call.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/core/dxe_core.h"
#include "sim/core/fiber.h"
#include "sim/machine/machine.h"

namespace {

struct Bench {
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::Machine M{TheClock, TheLog};
  const HOST_HW_HOOKS* H = M.Hooks();
  Bench() { M.OnReset = sim::AbandonFiber; }
  void Out(uint16_t Port, uint8_t Value) { H->IoWrite(H->Context, Port, 1, Value); }
};

TEST(ResetStops, ModuleCodeAtThePortWrite) {
  struct Case {
    uint8_t Value;
    bool Resets;
  };
  for (const Case& C : {Case{0x0E, true}, Case{0x06, true}, Case{0x02, false}}) {
    Bench B;
    int Reached = 0;
    const bool Returned = sim::RunOnFiber([&] {
      B.Out(0xCF9, C.Value);
      Reached = 1;
      if (C.Resets) {
        for (;;) { // the dead loop firmware puts after a reset write
          B.H->Pause(B.H->Context);
        }
      }
    });
    EXPECT_EQ(Returned, !C.Resets) << int(C.Value);
    EXPECT_EQ(Reached, C.Resets ? 0 : 1) << int(C.Value);
    EXPECT_EQ(B.M.ResetKind.has_value(), C.Resets) << int(C.Value);
  }
  EXPECT_FALSE(sim::OnFiber());
}

TEST(ResetStops, OuterCodeAtItsNextAccessAndExceptionsCross) {
  Bench B;
  int Inner = 0, Outer = 0;
  const bool Returned = sim::RunOnFiber([&] {
    EXPECT_FALSE(sim::RunOnFiber([&] {
      B.Out(0xCF9, 0x0E);
      Inner = 1;
    }));
    Outer = 1;         // runs: the inner code was the one that reset
    B.Out(0x80, 0x55); // the first access after the reset stops the outer code too
    Outer = 2;
  });
  EXPECT_FALSE(Returned);
  EXPECT_EQ(Inner, 0);
  EXPECT_EQ(Outer, 1);
  EXPECT_TRUE(B.M.PostCodes.empty());
  // Outside a fiber a reset only records itself.
  B.Out(0x80, 0x66);
  EXPECT_EQ(B.M.PostCodes.size(), 1U);

  EXPECT_THROW(sim::RunOnFiber([] { throw std::runtime_error("board error"); }),
               std::runtime_error);
}

std::vector<int>* gOrder;
VOID EFIAPI ResetInNotify(EFI_EVENT, VOID*) {
  gOrder->push_back(1);
  sim::DxeCore::Active().RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  gOrder->push_back(99);
}
VOID EFIAPI LaterNotify(EFI_EVENT, VOID*) {
  gOrder->push_back(2);
}

TEST(ResetStops, NotificationsAndTheModuleThatRanThem) {
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::VariableStore Variables;
  sim::DxeCore Core{TheClock, TheLog, Variables};
  EFI_BOOT_SERVICES* BS = Core.BootServices();
  std::vector<int> Order;
  gOrder = &Order;
  EFI_EVENT First = nullptr, Second = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ResetInNotify, nullptr, &First),
            EFI_SUCCESS);
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LaterNotify, nullptr, &Second),
            EFI_SUCCESS);
  int After = 0;
  const bool Returned = sim::RunOnFiber([&] {
    const EFI_TPL Old = BS->RaiseTPL(TPL_HIGH_LEVEL);
    BS->SignalEvent(First);
    BS->SignalEvent(Second);
    BS->RestoreTPL(Old); // runs the reset; the later notification never runs
    After = 1;
    BS->Stall(10); // the module's next service call ends it
    After = 2;
  });
  EXPECT_FALSE(Returned);
  EXPECT_EQ(Order, std::vector<int>{1});
  EXPECT_EQ(After, 1);
  EXPECT_TRUE(Core.Halted());
  ASSERT_TRUE(Core.ResetRequest.has_value());
  EXPECT_EQ(*Core.ResetRequest, EfiResetCold);
}

} // namespace
