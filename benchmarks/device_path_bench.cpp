// Text-to-device-path conversions per second of the tool disk's path, over the simulated DXE
// core's pool (accounting per block, as the modules run in the simulator) and over a bare malloc
// pool (the converter's own cost).
//
//   ninja -C build device_path_bench && build/bench/device_path_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/module_globals.h"
#include "common/pool.h"
#include "sim/core/dxe_core.h"
#include "tool_disk_guard/device_path_text.h"

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return EFI_SUCCESS;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

namespace {

constexpr const CHAR16* kToolDiskPath =
    u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x0,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)";

void ConvertToolDiskPath(benchmark::State& State) {
  for (auto _ : State) {
    EFI_DEVICE_PATH_PROTOCOL* Path = TextToDevicePath(kToolDiskPath);
    benchmark::DoNotOptimize(Path);
    FreePool(Path);
  }
  State.SetItemsProcessed(State.iterations());
}

void SimulatorPool(benchmark::State& State) {
  sim::Clock Clock;
  sim::Log Log(Clock);
  sim::VariableStore Variables;
  sim::DxeCore Core(Clock, Log, Variables);
  sim::DxeCore::ModuleScope Running(Core, "bench");
  ResetModuleGlobals();
  _ModuleEntryPoint(Core.CreateImageHandle("bench"), Core.SystemTable());
  ConvertToolDiskPath(State);
}
BENCHMARK(SimulatorPool);

EFI_STATUS EFIAPI MallocAllocate(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  *Buffer = std::malloc(Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
EFI_STATUS EFIAPI MallocFree(VOID* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

void MallocPool(benchmark::State& State) {
  EFI_BOOT_SERVICES Services = {};
  Services.AllocatePool = MallocAllocate;
  Services.FreePool = MallocFree;
  EFI_BOOT_SERVICES* Saved = BootServices;
  BootServices = &Services;
  ConvertToolDiskPath(State);
  BootServices = Saved;
}
BENCHMARK(MallocPool);

} // namespace
