#include "sim/core/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VYR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_ASAN 1
#endif
#endif

#if defined(VYR_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

// Module code keeps setup variables of several KB on its stack, and the sanitizers widen frames.
constexpr size_t kStackBytes = 1 << 20;
constexpr size_t kGuardBytes = 4096;

struct Fiber {
  ucontext_t Caller;
  ucontext_t Self;
  const std::function<void()>* Body = nullptr;
  Fiber* Outer = nullptr;
  bool Abandoned = false;
  std::exception_ptr Error;
  // Where the code that started this fiber runs, for the sanitizer's switch annotations.
  const void* CallerBottom = nullptr;
  size_t CallerSize = 0;
};

thread_local Fiber* gCurrent = nullptr;
thread_local Fiber* gStarting = nullptr;

// Stacks are kept for the next fiber rather than mapped and unmapped each time: a boot starts
// many fibers, and a fresh mapping costs page faults and a TLB flush at its unmapping. A kept
// stack is not cleared, as a firmware stack is not either.
class StackPool {
public:
  ~StackPool() {
    for (void* Memory : Free_) {
      munmap(Memory, kStackBytes + kGuardBytes);
    }
  }
  // Out of line: inlined next to swapcontext its locals would look clobbered to the compiler.
  [[gnu::noinline]] void* Take() {
    if (!Free_.empty()) {
      void* Memory = Free_.back();
      Free_.pop_back();
      return Memory;
    }
    void* Memory = mmap(nullptr, kStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (Memory == MAP_FAILED) {
      throw std::bad_alloc();
    }
    // The lowest page stays inaccessible, so running off the stack faults at once.
    mprotect(Memory, kGuardBytes, PROT_NONE);
    return Memory;
  }
  void Give(void* Memory) {
    if (Free_.size() < kKept) {
      Free_.push_back(Memory);
    } else {
      munmap(Memory, kStackBytes + kGuardBytes);
    }
  }

private:
  static constexpr size_t kKept = 4; // fibers nest only a few deep
  std::vector<void*> Free_;
};

thread_local StackPool gStacks;

[[noreturn]] void SwitchBack(Fiber* F) {
  gCurrent = F->Outer;
#if defined(VYR_ASAN)
  // A null save slot tells the sanitizer this stack is finished for good.
  __sanitizer_start_switch_fiber(nullptr, F->CallerBottom, F->CallerSize);
#endif
  setcontext(&F->Caller);
  std::abort(); // setcontext returns only when the context is broken
}

void Start() {
  Fiber* F = gStarting;
#if defined(VYR_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &F->CallerBottom, &F->CallerSize);
#endif
  try {
    (*F->Body)();
  } catch (...) {
    F->Error = std::current_exception();
  }
  SwitchBack(F);
}

} // namespace

bool RunOnFiber(const std::function<void()>& Body) {
  void* Memory = gStacks.Take();
  char* Stack = static_cast<char*>(Memory) + kGuardBytes;

  Fiber F;
  F.Body = &Body;
  F.Outer = gCurrent;
  getcontext(&F.Self);
  F.Self.uc_stack.ss_sp = Stack;
  F.Self.uc_stack.ss_size = kStackBytes;
  F.Self.uc_link = nullptr;
  makecontext(&F.Self, Start, 0);

  gStarting = &F;
  gCurrent = &F;
#if defined(VYR_ASAN)
  void* FakeStack = nullptr;
  __sanitizer_start_switch_fiber(&FakeStack, Stack, kStackBytes);
#endif
  swapcontext(&F.Caller, &F.Self);
#if defined(VYR_ASAN)
  __sanitizer_finish_switch_fiber(FakeStack, nullptr, nullptr);
  // An abandoned stack keeps the poisoned red zones of the frames it held.
  ASAN_UNPOISON_MEMORY_REGION(Stack, kStackBytes);
#endif
  gStacks.Give(Memory);
  if (F.Error) {
    std::rethrow_exception(F.Error);
  }
  return !F.Abandoned;
}

void AbandonFiber() {
  if (gCurrent == nullptr) {
    return;
  }
  gCurrent->Abandoned = true;
  SwitchBack(gCurrent);
}

bool OnFiber() {
  return gCurrent != nullptr;
}

} // namespace sim
