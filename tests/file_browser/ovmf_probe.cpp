// FileBrowserProbe: a UEFI application for the OVMF run, started after FileBrowserDxe is loaded.
// It reports the handle that carries FileBrowserProtocol, whether that handle also carries the
// driver's HII package list (what the loader published from the image's resource section), and
// what OpenFileBrowser returns where no setup browser display service exists.
#include "common/console_print.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "uefi/file_browser.h"
#include "uefi/guids.h"
#include "uefi/hii.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = BootServices->LocateHandleBuffer(ByProtocol, &gFileBrowserProtocolGuid,
                                                       nullptr, &Count, &Handles);
  ConsolePrint("FileBrowserProtocol: %r, %d handle(s)\r\n", Status, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FILE_BROWSER_PROTOCOL* Browser = nullptr;
  EFI_HII_PACKAGE_LIST_HEADER* List = nullptr;
  BootServices->HandleProtocol(Handles[0], &gFileBrowserProtocolGuid,
                               reinterpret_cast<VOID**>(&Browser));
  Status = BootServices->HandleProtocol(Handles[0], &gEfiHiiPackageListProtocolGuid,
                                        reinterpret_cast<VOID**>(&List));
  FreePool(Handles);
  if (EFI_ERROR(Status) || List == nullptr) {
    ConsolePrint("HII package list on the browser's handle: %r\r\n", Status);
    return EFI_NOT_FOUND;
  }
  ConsolePrint("HII package list on the browser's handle: %g, %d bytes\r\n", &List->PackageListGuid,
               List->PackageLength);
  if (Browser != nullptr) {
    ConsolePrint("OpenFileBrowser without a display service: %r\r\n",
                 Browser->OpenFileBrowser(Browser));
  }
  return EFI_SUCCESS;
}
