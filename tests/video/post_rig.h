// A machine with a board's display path, brought up by EarlyVideoPei as far as its memory POST,
// for running the POST or one of its sweeps on the display controller's memory model.
#pragma once

#include <stdexcept>

#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"
#include "sim/video/video_path.h"

namespace video_test {

using nlohmann::json;

struct PostRig {
  explicit PostRig(const json& Video) {
    sim::BuildBoardVideo({{"video", Video}}, M);
    Table.LocatePpi = NoPpi;
    Services = &Table;
    HostSetPeiServices(&Services);
    HostSetHwHooks(M.Hooks());
    EarlyVideoLibConstructor();
    Context.Path = VgaPath;
    Context.PathLength = kVgaPathLength;
    Context.MmioBase = 0x90000000U;
    Context.MmioSize = 0x08000000U;
    Context.IoBase = 0x6000;
    Context.IoSize = 0x1000;
    if (AssignBusNumbers(&Context) != EFI_SUCCESS || AssignResources(&Context) != EFI_SUCCESS ||
        EnableVgaDecode(&Context) != EFI_SUCCESS ||
        !FindDisplayController(&Context, 0x1A03, 0x2000)) {
      throw std::runtime_error("the display path did not come up");
    }
    Params.RegBase = Context.MmioRegBase2;
  }
  PostRig(const PostRig&) = delete;
  PostRig& operator=(const PostRig&) = delete;
  ~PostRig() {
    HostSetHwHooks(nullptr);
    HostSetPeiServices(nullptr);
  }
  static EFI_STATUS EFIAPI NoPpi(const EFI_PEI_SERVICES**, const EFI_GUID*, UINTN,
                                 EFI_PEI_PPI_DESCRIPTOR**, VOID**) {
    return EFI_NOT_FOUND;
  }
  // The POST as RunMemoryPost runs it, with its parameters kept for the test.
  void Post() {
    const uint64_t Before = C.Nanoseconds();
    if (Context.Revision >= 0x20) {
      PostNewerGeneration(&Context, &Params);
    } else {
      PostOlderGeneration(&Context, &Params);
    }
    SimulatedMs = static_cast<double>(C.Nanoseconds() - Before) / 1e6;
  }
  // The memory controller opened as the POST opens it, with the DLL, PHY and gate inside their
  // windows, so that a sweep can be run on its own.
  void OpenForSweeps() {
    const sim::DisplayMemoryOptions& O = Memory().Options();
    Params.Retry = 1;
    WriteMc(&Params, 0x00, kMcUnlockKey);
    WriteMc(&Params, 0x64, 0x00034C58);
    WriteMc(&Params, 0x60, static_cast<UINT32>(O.PhyBest) << 8 | 0xFA);
    WriteMc(&Params, 0x68, static_cast<UINT32>(O.Dll.Lo));
    WriteMc(&Params, 0x18,
            0x170 | static_cast<UINT32>(O.DqsEdge) << 23 | static_cast<UINT32>(O.DqsBest) << 16);
    WriteMc(&Params, 0x84, 0x00FFFFFF);
  }
  const sim::DisplayMemory& Memory() const { return M.Display->Memory(); }
  UINT32 Mc(UINT32 Offset) const { return Memory().Peek(0x1E6E0000 + Offset); }

  sim::Clock C;
  sim::Log L{C};
  sim::Machine M{C, L};
  EFI_PEI_SERVICES Table{};
  const EFI_PEI_SERVICES* Services = nullptr;
  EarlyVideoContext Context{};
  DramParams Params{};
  double SimulatedMs = 0;
};

} // namespace video_test
