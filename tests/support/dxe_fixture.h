// A simulated DXE core with the clock, log and variable store it runs on, for tests that call
// boot services or run module code without booting a board.
#pragma once

#include "sim/core/dxe_core.h"
#include "sim/core/log.h"
#include "sim/core/variable_store.h"

namespace fixture {

struct SimulatedDxe {
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::VariableStore Variables;
  sim::DxeCore Core{TheClock, TheLog, Variables};
};

} // namespace fixture
