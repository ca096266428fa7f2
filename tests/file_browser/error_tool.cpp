// A tool that reports a failure: prints one line and returns EFI_ABORTED. Host build only, for
// the browser's tests of a run that ends in an error.
#include "common/console_print.h"
#include "common/module_globals.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  LibraryInit(Image, Table);
  ConsolePrint("ErrorTool: nothing to do\r\n");
  return EFI_ABORTED;
}
