// EarlyVideoPei entry: open the ACPI timer, number the path's buses, place the controller's
// BARs, open VGA forwarding, find and initialise the controller, set the mode and draw the
// splash. A failing bring-up step ends the run with its status; a missing controller, video
// memory that could not be brought up, or a mode that cannot be set is not an error of the boot.
#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES** PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  EarlyVideoLibConstructor();

  EarlyVideoContext Context;
  Context.Path = VgaPath;
  Context.Reserved = 0;
  Context.PathLength = kVgaPathLength;
  Context.MmioBase = 0x90000000U;
  Context.MmioSize = 0x08000000U;
  Context.IoBase = 0x6000;
  Context.IoSize = 0x1000;

  EFI_STATUS Status = AssignBusNumbers(&Context);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "Assign bus number Fail...%r\n", Status);
    return Status;
  }
  Status = AssignResources(&Context);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "Assign resource Fail...%r\n", Status);
    return Status;
  }
  Status = EnableVgaDecode(&Context);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_INFO, "Enable VGA decode Fail...%r\n", Status);
    return Status;
  }
  if (!FindDisplayController(&Context, 0x1A03, 0x2000)) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(InitDisplayController(&Context, kInitMemoryPost | kInitSystemControl))) {
    // The video memory did not come up (the POST said why): there is nothing to draw into.
    return EFI_SUCCESS;
  }

  DebugPrint(kDebugAllLevels, "Set early video mode...start%r\n", Status);
  (void)SetMode(&Context);
  DebugPrint(kDebugAllLevels, "Set early video mode...end%r\n", Status);
  return EFI_SUCCESS;
}
