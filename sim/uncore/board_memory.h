// The board file's "memory" (the memory controllers' layout) and "memory_map" (what GetMemoryMap
// reports) applied to a boot.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/core/dxe_core.h"
#include "sim/machine/machine.h"

namespace sim {

// Throws std::runtime_error when either part cannot be built.
void CheckBoardMemory(const nlohmann::json& Board);
// CPUID leaf 1, MSR 0x300 and the uncore devices of every socket.
void BuildBoardMemory(const nlohmann::json& Board, Machine& TheMachine);
// "memory_map": {"descriptor_size": N, "descriptors": [...]}; descriptors default to the
// conventional memory of the layout, the stride to 48 bytes.
void SetBoardMemoryMap(const nlohmann::json& Board, DxeCore& Core);

} // namespace sim
