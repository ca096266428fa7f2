// The simulated PEI core serves the PEI services as a PI PEI core does, through the table that
// modules receive, and keeps its HOB list well formed for DXE.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/core/pei_core.h"

namespace {

constexpr EFI_GUID kPpiA = {0xA0A0A0A0, 0x1, 0x2, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID kPpiB = {0xB0B0B0B0, 0x1, 0x2, {3, 3, 3, 3, 3, 3, 3, 3}};

class Pei : public ::testing::Test {
protected:
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::HobList Hobs{1024};
  sim::PeiCore Core{TheLog, Hobs};
  const EFI_PEI_SERVICES** S = Core.Services();
};

TEST_F(Pei, PpisAreFoundByInstanceInInstallationOrder) {
  int First = 1, Second = 2, Third = 3, Other = 4;
  Core.InstallPlatformPpi(kPpiA, &First);
  EFI_GUID GuidA = kPpiA, GuidB = kPpiB;
  const EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &Second},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, &Other},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA, &Third}};
  ASSERT_EQ((*S)->InstallPpi(S, List), EFI_SUCCESS);

  const struct {
    const EFI_GUID* Guid;
    UINTN Instance;
    VOID* Want; // null: not found
  } Cases[] = {{&kPpiA, 0, &First},  {&kPpiA, 1, &Second}, {&kPpiA, 2, &Third},
               {&kPpiA, 3, nullptr}, {&kPpiB, 0, &Other},  {&kPpiB, 1, nullptr}};
  for (const auto& C : Cases) {
    VOID* Ppi = nullptr;
    const EFI_STATUS Status = (*S)->LocatePpi(S, C.Guid, C.Instance, nullptr, &Ppi);
    EXPECT_EQ(Status, C.Want != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND) << C.Instance;
    EXPECT_EQ(Ppi, C.Want) << C.Instance;
  }
  // The descriptor handed back is the installer's own, which ReInstallPpi then replaces.
  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  ASSERT_EQ((*S)->LocatePpi(S, &kPpiA, 2, &Descriptor, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Descriptor, &List[2]);
  int Fourth = 5;
  const EFI_PEI_PPI_DESCRIPTOR Replacement = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA, &Fourth};
  ASSERT_EQ((*S)->ReInstallPpi(S, &List[2], &Replacement), EFI_SUCCESS);
  VOID* Ppi = nullptr;
  EXPECT_EQ((*S)->LocatePpi(S, &kPpiA, 2, nullptr, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &Fourth);
  EXPECT_EQ((*S)->ReInstallPpi(S, &List[2], &Replacement), EFI_NOT_FOUND);
}

TEST_F(Pei, BadPpiListsInstallNothing) {
  EFI_GUID GuidA = kPpiA;
  int Value = 0;
  // The second descriptor lacks the PPI flag.
  const EFI_PEI_PPI_DESCRIPTOR Unflagged[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &Value},
      {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA, &Value}};
  // No descriptor ends the list.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Endless(100, {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &Value});
  EXPECT_EQ((*S)->InstallPpi(S, Unflagged), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*S)->InstallPpi(S, Endless.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*S)->InstallPpi(S, nullptr), EFI_INVALID_PARAMETER);
  VOID* Ppi = nullptr;
  EXPECT_EQ((*S)->LocatePpi(S, &kPpiA, 0, nullptr, &Ppi), EFI_NOT_FOUND);
  // A services pointer that is not the core's is refused.
  const EFI_PEI_SERVICES* Copy = *S;
  EXPECT_EQ(Copy->LocatePpi(&Copy, &kPpiA, 0, nullptr, &Ppi), EFI_INVALID_PARAMETER);
}

// Walks the list as DXE does: (type, length) of each HOB up to and including the end.
std::vector<std::pair<UINT16, UINT16>> Walk(const VOID* Start) {
  std::vector<std::pair<UINT16, UINT16>> Out;
  auto* Hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(Start);
  for (;; Hob = NextHob(Hob)) {
    Out.emplace_back(Hob->HobType, Hob->HobLength);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Out;
    }
  }
}

TEST_F(Pei, HobsStayAlignedAndTheHandoffTracksTheEnd) {
  VOID* List = nullptr;
  ASSERT_EQ((*S)->GetHobList(S, &List), EFI_SUCCESS);
  EXPECT_EQ(List, Hobs.Start());

  VOID* Guid = nullptr;
  ASSERT_EQ((*S)->CreateHob(S, EFI_HOB_TYPE_GUID_EXTENSION, 28, &Guid), EFI_SUCCESS);
  std::memset(static_cast<UINT8*>(Guid) + 8, 0xAB, 20); // the 28 bytes asked for
  VOID* Pool = nullptr;
  ASSERT_EQ((*S)->AllocatePool(S, 5, &Pool), EFI_SUCCESS);
  ASSERT_EQ((*S)->SetBootMode(S, 0x11), EFI_SUCCESS);

  // 28 bytes are rounded up to 32 and the padding is zero; the pool is a memory-pool HOB.
  EXPECT_EQ(Walk(List),
            (std::vector<std::pair<UINT16, UINT16>>{{EFI_HOB_TYPE_HANDOFF, 56},
                                                    {EFI_HOB_TYPE_GUID_EXTENSION, 32},
                                                    {EFI_HOB_TYPE_MEMORY_POOL, 16},
                                                    {EFI_HOB_TYPE_END_OF_HOB_LIST, 8}}));
  EXPECT_EQ(static_cast<UINT8*>(Guid)[27], 0xAB);
  EXPECT_EQ(static_cast<UINT8*>(Guid)[28], 0);
  EXPECT_EQ(Pool, static_cast<UINT8*>(Guid) + 40);
  const EFI_HOB_HANDOFF_INFO_TABLE* Phit = Hobs.Handoff();
  const auto Base = reinterpret_cast<uintptr_t>(List);
  EXPECT_EQ(Phit->EfiEndOfHobList, Base + 56 + 32 + 16);
  EXPECT_EQ(Phit->EfiFreeMemoryBottom, Base + 56 + 32 + 16 + 8);
  EXPECT_EQ(Phit->EfiMemoryTop, Base + 1024);
  EFI_BOOT_MODE Mode = 0;
  EXPECT_EQ((*S)->GetBootMode(S, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, 0x11u);
  EXPECT_EQ(Phit->BootMode, 0x11u);

  // What would break the list is refused and leaves it as it was.
  const struct {
    UINT16 Type, Length;
    EFI_STATUS Want;
  } Refused[] = {
      {EFI_HOB_TYPE_HANDOFF, 56, EFI_INVALID_PARAMETER},
      {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, EFI_INVALID_PARAMETER},
      {EFI_HOB_TYPE_GUID_EXTENSION, 7, EFI_INVALID_PARAMETER},
      {EFI_HOB_TYPE_GUID_EXTENSION, 0xFFF9, EFI_INVALID_PARAMETER}, // 16 bits no longer hold it
      {EFI_HOB_TYPE_GUID_EXTENSION, 1024 - 112 + 1, EFI_OUT_OF_RESOURCES},
  };
  for (const auto& R : Refused) {
    VOID* Hob = nullptr;
    EXPECT_EQ((*S)->CreateHob(S, R.Type, R.Length, &Hob), R.Want) << R.Type << " " << R.Length;
    EXPECT_EQ(Hob, nullptr);
  }
  EXPECT_EQ(Walk(List).size(), 4u);
  // The last bytes of the block can still be used.
  VOID* Last = nullptr;
  EXPECT_EQ((*S)->CreateHob(S, EFI_HOB_TYPE_GUID_EXTENSION, 1024 - 112, &Last), EFI_SUCCESS);
  EXPECT_EQ(Hobs.UsedBytes(), 1024u);
  Core.FailHobCreation(true);
  EXPECT_EQ((*S)->AllocatePool(S, 1, &Pool), EFI_OUT_OF_RESOURCES);
}

} // namespace
