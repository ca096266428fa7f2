// Module code on a stack of its own, so that a platform reset can stop it where it stands.
//
// On real hardware a write to the reset-control register (or ResetSystem) never returns: the
// code after it, a dead loop included, never runs. The simulator runs each piece of module code
// (an entry point, a notification function) through RunOnFiber; the reset hooks call
// AbandonFiber, which switches straight back to whoever started the innermost fiber and drops
// that fiber's stack without unwinding it. That is sound because the frames on the dropped stack
// are module code (freestanding, nothing to destroy) and the flat path from a hardware access or
// a service trampoline into the hook; no frame of the simulator that owns memory lies between a
// fiber's start and an AbandonFiber call.
//
// ucontext switches, annotated for AddressSanitizer with the sanitizer fiber-switch API.
#pragma once

#include <functional>

namespace sim {

// Runs Body on a fresh stack. True when Body returned, false when AbandonFiber ended it. An
// exception leaving Body is carried across and rethrown here.
bool RunOnFiber(const std::function<void()>& Body);

// Ends the innermost running fiber at once and never returns to its caller. Outside a fiber it
// does nothing and returns.
void AbandonFiber();

bool OnFiber();

} // namespace sim
