/*
 * Exposes an SmbiosTable to firmware modules as the PI SMBIOS protocol. The static entry points in
 * SmbiosEntries get only the protocol pointer. They recover the owning SmbiosService from the
 * Wrapper that the pointer sits in and forward to its member functions. Add and GetNext do the
 * work, while UpdateString and Remove are refused. Add logs each accepted or refused record under
 * the DXE core's current module, and GetNext walks the shared table in the order records were
 * added.
 */
#include "sim/smbios/smbios_service.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

struct SmbiosEntries {
  static SmbiosService* Of(EFI_SMBIOS_PROTOCOL* This) {
    // This cast works because Protocol is the first member of Wrapper, so the protocol's address
    // is the wrapper's address. A null protocol pointer yields null, and the callers turn that
    // into EFI_INVALID_PARAMETER.
    return This == nullptr ? nullptr : reinterpret_cast<SmbiosService::Wrapper*>(This)->Self;
  }
  static EFI_STATUS EFIAPI Add(EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE, EFI_SMBIOS_HANDLE* Handle,
                               EFI_SMBIOS_TABLE_HEADER* Record) {
    SmbiosService* S = Of(This);
    return S == nullptr ? EFI_INVALID_PARAMETER : S->Add(Handle, Record);
  }
  static EFI_STATUS EFIAPI UpdateString(EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE*, UINTN*, CHAR8*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Remove(EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetNext(EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* Handle,
                                   EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                                   EFI_HANDLE* Producer) {
    SmbiosService* S = Of(This);
    // The producer handle is cleared whenever the caller asks for it, even when the lookup then
    // fails.
    if (Producer != nullptr) {
      *Producer = nullptr;
    }
    return S == nullptr ? EFI_INVALID_PARAMETER : S->GetNext(Handle, Type, Record);
  }
};

SmbiosService::SmbiosService(DxeCore& Core, std::shared_ptr<SmbiosTable> Table)
    : Core_(Core), Table_(std::move(Table)) {
  // Fills the function table with the entry points above and sets Self, so each call through
  // Interface() finds this service; the service must therefore stay at its address while the
  // protocol is in use.
  Wrapper_.Protocol.Add = SmbiosEntries::Add;
  Wrapper_.Protocol.UpdateString = SmbiosEntries::UpdateString;
  Wrapper_.Protocol.Remove = SmbiosEntries::Remove;
  Wrapper_.Protocol.GetNext = SmbiosEntries::GetNext;
  Wrapper_.Protocol.MajorVersion = 3;
  Wrapper_.Protocol.MinorVersion = 0;
  Wrapper_.Self = this;
}

EFI_STATUS SmbiosService::Add(EFI_SMBIOS_HANDLE* Handle, const EFI_SMBIOS_TABLE_HEADER* Record) {
  if (Handle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The record's size is found by scanning its string set; that scan stays inside the pool block
  // the record lies in (or 64 KiB when it lies in none).
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Record);
  // When no pool block surrounds the record, the size scan may read up to 64 KiB from its start.
  size_t Available = 0x10000;
  const auto& Pool = Core_.OutstandingPool();
  // Outstanding pool blocks are keyed by start address. upper_bound finds the first block starting
  // after the record, so the block before it is the only one that can contain it. For example, a
  // record at 0x1040 in a 0x100-byte block at 0x1000 leaves Available = 0x100 - 0x40 = 0xC0.
  auto It = Pool.upper_bound(const_cast<uint8_t*>(Bytes));
  if (It != Pool.begin()) {
    --It;
    const auto* Start = static_cast<const uint8_t*>(It->first);
    if (Bytes >= Start && Bytes < Start + It->second.Size) {
      Available = It->second.Size - static_cast<size_t>(Bytes - Start);
    }
  }
  // The table copies the bytes and assigns the handle. A malformed record or exhausted handles
  // make it throw, which becomes EFI_INVALID_PARAMETER with a log line naming the module.
  try {
    *Handle = Table_->Add(Bytes, Available, Core_.CurrentModule());
  } catch (const std::invalid_argument& E) {
    Core_.TheLog.Line("smbios", "Add of a type " + std::to_string(Record->Type) + " record by " +
                                    Core_.CurrentModule() + " refused: " + E.what());
    return EFI_INVALID_PARAMETER;
  }
  char T[96];
  std::snprintf(T, sizeof(T), "type %u record added with handle 0x%04X by ", Record->Type, *Handle);
  Core_.TheLog.Line("smbios", T + Core_.CurrentModule());
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosService::GetNext(EFI_SMBIOS_HANDLE* Handle, const EFI_SMBIOS_TYPE* Type,
                                  EFI_SMBIOS_TABLE_HEADER** Record) {
  if (Handle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto& Records = const_cast<std::vector<SmbiosTable::Record>&>(Table_->Records());
  size_t From = 0;
  // SMBIOS_HANDLE_PI_RESERVED (0xFFFE) starts the walk at the first record. Any other handle
  // resumes after the record holding it. An unknown handle sets From past the end, so the call
  // returns EFI_NOT_FOUND.
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED) {
    From = Records.size();
    for (size_t I = 0; I < Records.size(); I++) {
      if (Records[I].Handle == *Handle) {
        From = I + 1;
        break;
      }
    }
  }
  for (size_t I = From; I < Records.size(); I++) {
    // A null Type matches every record. Otherwise records of other types are skipped, so repeated
    // calls visit one type in insertion order.
    if (Type == nullptr || Records[I].Type() == *Type) {
      *Handle = Records[I].Handle;
      *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Records[I].Bytes.data());
      return EFI_SUCCESS;
    }
  }
  // As the PI protocol does: no more records, and the handle is back at the start.
  *Handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

} // namespace sim
