// The PI SMBIOS protocol over the platform's table: GetNext by type from handle 0xFFFE, Add with
// handles assigned by the table. One service per boot's DXE phase.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/core/dxe_core.h"
#include "sim/smbios/smbios_table.h"
#include "uefi/smbios.h"

namespace sim {

class SmbiosService {
public:
  SmbiosService(DxeCore& Core, std::shared_ptr<SmbiosTable> Table);
  SmbiosService(const SmbiosService&) = delete;
  SmbiosService& operator=(const SmbiosService&) = delete;

  EFI_SMBIOS_PROTOCOL* Interface() { return &Wrapper_.Protocol; }
  SmbiosTable& Table() { return *Table_; }

  EFI_STATUS Add(EFI_SMBIOS_HANDLE* Handle, const EFI_SMBIOS_TABLE_HEADER* Record);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE* Handle, const EFI_SMBIOS_TYPE* Type,
                     EFI_SMBIOS_TABLE_HEADER** Record);

private:
  // The protocol first, so a protocol pointer leads back to the service.
  struct Wrapper {
    EFI_SMBIOS_PROTOCOL Protocol;
    SmbiosService* Self;
  } Wrapper_{};
  DxeCore& Core_;
  std::shared_ptr<SmbiosTable> Table_;
  friend struct SmbiosEntries;
};

} // namespace sim
