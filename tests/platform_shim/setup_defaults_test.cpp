// The shim's entry on a machine without a KCS interface: the debug service is there, the setup
// variables are created with the default board's values (only the missing ones: a variable the
// platform already holds is never overwritten), and there is no IPMI transport to wait on.
#include <gtest/gtest.h>

#include "common/module_globals.h"
#include "platform_shim/setup_defaults.h"
#include "uefi/guids.h"
#include "sim/board/board.h"
#include "tests/support/dxe_fixture.h"

namespace {

TEST(PlatformShim, CreatesTheDefaultBoardsSetupVariablesAndNoTransportWithoutKcs) {
  const auto TheBoard = sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json");
  sim::VariableStore FromBoard;
  TheBoard.ApplyVariables(FromBoard);

  fixture::SimulatedDxe Dxe;
  SystemTable = Dxe.Core.SystemTable();
  BootServices = SystemTable->BootServices;
  RuntimeServices = SystemTable->RuntimeServices;
  // One variable is there already, with other contents.
  const std::u16string Kept = u"ServerSetup";
  const auto& ServerSetup = gSetupDefaults[3];
  ASSERT_EQ(std::u16string(ServerSetup.Name), Kept);
  const UINT8 Other[3] = {9, 9, 9};
  ASSERT_EQ(RuntimeServices->SetVariable(ServerSetup.Name, &ServerSetup.Guid, 7, 3, Other),
            EFI_SUCCESS);

  ASSERT_EQ(ModuleEntry(nullptr, SystemTable), EFI_SUCCESS);
  VOID* Interface = nullptr;
  EXPECT_EQ(BootServices->LocateProtocol(&gDebugPrintServiceGuid, nullptr, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(BootServices->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr, &Interface),
            EFI_NOT_FOUND);
  UINTN Failed = 0;
  EXPECT_EQ(CreateMissingSetupVariables(&Failed), 0u);
  EXPECT_EQ(Failed, 0u);

  for (UINTN I = 0; I < gSetupDefaultCount; I++) {
    const auto& D = gSetupDefaults[I];
    std::vector<UINT8> Data(8192);
    UINTN Size = Data.size();
    UINT32 Attributes = 0;
    ASSERT_EQ(RuntimeServices->GetVariable(D.Name, &D.Guid, &Attributes, &Size, Data.data()),
              EFI_SUCCESS);
    Data.resize(Size);
    if (std::u16string(D.Name) == Kept) {
      EXPECT_EQ(Data, std::vector<UINT8>(Other, Other + 3));
      continue;
    }
    EXPECT_EQ(Attributes, 7u);
    std::vector<UINT8> Board(8192);
    UINTN BoardSize = Board.size();
    UINT32 BoardAttributes = 0;
    ASSERT_EQ(FromBoard.Get(D.Name, &D.Guid, &BoardAttributes, &BoardSize, Board.data()),
              EFI_SUCCESS)
        << I;
    Board.resize(BoardSize);
    EXPECT_EQ(Data, Board) << "variable " << I << " differs from boards/default.json";
  }
  SystemTable = nullptr;
  BootServices = nullptr;
  RuntimeServices = nullptr;
}

} // namespace
