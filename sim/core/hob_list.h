// The HOB list of one simulated boot: one contiguous block that starts with the handoff (PHIT)
// HOB and ends with the end-of-list HOB, built in PEI and read in DXE through the configuration
// table. It belongs to the session for the whole boot, so the list stays valid after PEI ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "uefi/hob.h"

namespace sim {

class HobList {
public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;

  explicit HobList(size_t Capacity = kDefaultCapacity, EFI_BOOT_MODE BootMode = 0);
  HobList(const HobList&) = delete;
  HobList& operator=(const HobList&) = delete;

  // The first HOB (the handoff HOB); what the configuration table's HOB-list entry points to.
  VOID* Start() const { return Memory_.get(); }
  EFI_HOB_HANDOFF_INFO_TABLE* Handoff() const;

  // Appends a HOB of Type and Length bytes (header included) before the end-of-list HOB, as the
  // PEI CreateHob service does: the length is rounded up to a multiple of 8 so that every HOB
  // stays 8-byte aligned, the header is filled in and the rest zeroed. The handoff HOB's
  // EfiEndOfHobList (the address of the end-of-list HOB) and EfiFreeMemoryBottom follow.
  //   EFI_INVALID_PARAMETER  Hob is null, Length is below the header size or does not fit 16 bits
  //                          once rounded, or Type is a handoff or end-of-list HOB (only the list
  //                          itself writes those)
  //   EFI_OUT_OF_RESOURCES   the block is full
  EFI_STATUS Create(UINT16 Type, UINT16 Length, VOID** Hob);
  // A GUID-extension HOB named Name holding a copy of Size bytes of Data.
  EFI_STATUS CreateGuidHob(const EFI_GUID& Name, const void* Data, size_t Size);

  // Bytes from the start of the list to the end of the end-of-list HOB.
  size_t UsedBytes() const;
  // One entry per HOB before the end-of-list HOB, e.g. "handoff, 56 bytes" or
  // "GUID 7171A7C8-1EE2-4180-848E-16610CEF7535, 32 bytes".
  std::vector<std::string> Describe() const;

private:
  EFI_HOB_GENERIC_HEADER* End() const;

  std::unique_ptr<UINT64[]> Memory_; // UINT64 keeps the block 8-byte aligned
  size_t Capacity_;
};

} // namespace sim
