// FileBrowserDxe's entry: registers the image's strings with the HII database and installs the
// browser's protocol on the image handle.
#include "common/module_globals.h"
#include "file_browser/file_browser.h"
#include "uefi/guids.h"

const MODULE_GLUE_OPTIONS gModuleGlueOptions = {FALSE, FALSE};

static FILE_BROWSER_PROTOCOL gFileBrowser = {OpenFileBrowser};

// Located at entry; a service that is missing stays null.
static EFI_HII_DATABASE_PROTOCOL* gHiiDatabase;
static VOID* gHiiConfigRouting;
static VOID* gHiiFont;
static VOID* gHiiImage;

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr,
                               reinterpret_cast<VOID**>(&gHiiString));
  BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr,
                               reinterpret_cast<VOID**>(&gHiiDatabase));
  BootServices->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &gHiiConfigRouting);
  BootServices->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, &gHiiFont);
  BootServices->LocateProtocol(&gEfiHiiImageProtocolGuid, nullptr, &gHiiImage);

  // The loader publishes the package list from the image's resources on the image handle.
  EFI_HII_PACKAGE_LIST_HEADER* PackageList = nullptr;
  EFI_STATUS Status = BootServices->OpenProtocol(Image, &gEfiHiiPackageListProtocolGuid,
                                                 reinterpret_cast<VOID**>(&PackageList), Image,
                                                 nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without the database the strings cannot be registered (and would be called through null).
  if (gHiiDatabase == nullptr) {
    return EFI_NOT_FOUND;
  }
  Status = gHiiDatabase->NewPackageList(gHiiDatabase, PackageList, nullptr, &gFileBrowserHiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = Image;
  Status = BootServices->InstallMultipleProtocolInterfaces(&Handle, &gFileBrowserProtocolGuid,
                                                           &gFileBrowser, nullptr);
  if (EFI_ERROR(Status)) {
    // A failed entry unloads the driver: its strings go with it.
    gHiiDatabase->RemovePackageList(gHiiDatabase, gFileBrowserHiiHandle);
    gFileBrowserHiiHandle = nullptr;
  }
  return Status;
}
