// BrowserOpen: a test application for the OVMF platform run that does what a setup page or the
// boot manager does with the file browser: finds FileBrowserProtocol and runs the browser until
// the user leaves it, then says so on the console.
#include "common/console_print.h"
#include "common/module_globals.h"
#include "uefi/file_browser.h"
#include "uefi/guids.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  (void)Image;
  (void)Table;
  FILE_BROWSER_PROTOCOL* Browser = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gFileBrowserProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&Browser));
  if (EFI_ERROR(Status) || Browser == nullptr) {
    ConsolePrint("BrowserOpen: no file browser: %r\n", Status);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Status = Browser->OpenFileBrowser(Browser);
  ConsolePrint("BrowserOpen: OpenFileBrowser returned %r\n", Status);
  return Status;
}
