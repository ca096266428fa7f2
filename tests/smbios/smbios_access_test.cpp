// Reading the platform's SMBIOS records: strings, bounded fields and walks that end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smbios_bmc/smbios_bmc.h"

namespace {

std::u16string Got(const CHAR16* Text) {
  return std::u16string(reinterpret_cast<const char16_t*>(Text));
}

TEST(GetSmbiosString, LookupAndBounds) {
  const std::string Set("Socket 0\0Intel(R) Xeon(R)\0\0", 27);
  struct Case {
    std::string Area;
    UINTN Number;
    UINTN DestinationBytes;
    EFI_STATUS Status;
    std::u16string Want;
  } Cases[] = {
      {Set, 1, 64, EFI_SUCCESS, u"Socket 0"},
      {Set, 2, 64, EFI_SUCCESS, u"Intel(R) Xeon(R)"},
      {Set, 3, 64, EFI_INVALID_PARAMETER, u""}, // beyond the last string
      {Set, 0, 64, EFI_INVALID_PARAMETER, u""},
      {std::string("\0\0", 2), 1, 64, EFI_INVALID_PARAMETER, u""}, // empty set
      // A 20-character part number into a 40-byte buffer: 19 characters and the terminator.
      {std::string("M393A2K43BB1-CTD6Q12\0\0", 22), 1, 40, EFI_SUCCESS, u"M393A2K43BB1-CTD6Q1"},
      {std::string("AB\0\0", 4), 1, 2, EFI_SUCCESS, u""},
  };
  for (const auto& C : Cases) {
    std::vector<CHAR16> Out(C.DestinationBytes / 2 + 8, 0x7777);
    EXPECT_EQ(GetSmbiosString(C.Area.data(), C.Number, Out.data(), C.DestinationBytes), C.Status)
        << C.Number;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Got(Out.data()), C.Want);
      // Nothing written past the destination's bytes.
      EXPECT_EQ(Out[C.DestinationBytes / 2], 0x7777);
    }
  }
  CHAR16 Out[8];
  EXPECT_EQ(GetSmbiosString(nullptr, 1, Out, sizeof(Out)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSmbiosString(Set.data(), 1, nullptr, 16), EFI_INVALID_PARAMETER);
}

TEST(GetSmbiosString, UnclosedSetIsNotReadPastTheBound) {
  // A string set that never closes: the scan stops at its bound, inside this buffer.
  std::vector<CHAR8> Area(kMaxStringSetBytes, 'A');
  CHAR16 Out[8];
  EXPECT_EQ(GetSmbiosString(Area.data(), 1, Out, sizeof(Out)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSmbiosString(Area.data(), 2, Out, sizeof(Out)), EFI_INVALID_PARAMETER);
}

TEST(RecordFields, ReadZeroBeyondTheFormattedArea) {
  // A type-17 record of an old SMBIOS version (length 0x15): no Speed, part number or sizes.
  std::vector<UINT8> Bytes(0x15 + 2, 0);
  Bytes[0] = 17, Bytes[1] = 0x15, Bytes[0x0C] = 0x00, Bytes[0x0D] = 0x20, Bytes[0x14] = 0x55;
  const auto* R = reinterpret_cast<const SMBIOS_STRUCTURE*>(Bytes.data());
  EXPECT_EQ(RecordWord(R, SMBIOS_TYPE17_SIZE), 0x2000);
  EXPECT_EQ(RecordByte(R, 0x14), 0x55);
  EXPECT_EQ(RecordWord(R, 0x14), 0); // straddles the end
  EXPECT_EQ(RecordWord(R, SMBIOS_TYPE17_SPEED), 0);
  EXPECT_EQ(RecordByte(R, SMBIOS_TYPE17_PART_NUMBER), 0);
  EXPECT_EQ(RecordDword(R, SMBIOS_TYPE17_EXTENDED_SIZE), 0u);
  EXPECT_EQ(RecordStrings(R), reinterpret_cast<const CHAR8*>(Bytes.data()) + 0x15);
}

// A PI GetNext over two type-7 records: after "no more" the handle is back at 0xFFFE, so a
// caller that asks again would be handed the first record again.
struct TwoRecords {
  EFI_SMBIOS_PROTOCOL Protocol{};
  UINT8 Records[2][8] = {{7, 4, 1, 0, 0, 0}, {7, 4, 2, 0, 0, 0}};
  int Calls = 0;
};
TwoRecords* gTwo;
EFI_STATUS EFIAPI TwoGetNext(EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE* Handle, EFI_SMBIOS_TYPE*,
                             EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE*) {
  gTwo->Calls++;
  const int Next = *Handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : *Handle;
  if (Next >= 2) {
    *Handle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
  }
  *Handle = static_cast<EFI_SMBIOS_HANDLE>(Next + 1);
  *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(gTwo->Records[Next]);
  return EFI_SUCCESS;
}

TEST(SmbiosWalk, StopsAtTheFirstNoMore) {
  TwoRecords Two;
  gTwo = &Two;
  Two.Protocol.GetNext = TwoGetNext;
  SMBIOS_WALK Walk;
  StartSmbiosWalk(&Walk, SMBIOS_TYPE_CACHE_INFORMATION);
  std::vector<const SMBIOS_STRUCTURE*> Seen;
  for (int I = 0; I < 5; I++) {
    Seen.push_back(NextSmbiosRecord(&Two.Protocol, &Walk));
  }
  EXPECT_EQ(Seen[0], reinterpret_cast<const SMBIOS_STRUCTURE*>(Two.Records[0]));
  EXPECT_EQ(Seen[1], reinterpret_cast<const SMBIOS_STRUCTURE*>(Two.Records[1]));
  EXPECT_EQ(Seen[2], nullptr);
  EXPECT_EQ(Seen[3], nullptr);
  EXPECT_EQ(Seen[4], nullptr);
  EXPECT_EQ(Two.Calls, 3); // the protocol is not asked again once it said "no more"
  EXPECT_EQ(NextSmbiosRecord(nullptr, &Walk), nullptr);
}

TEST(SlotFields, DataBusWidthAndType) {
  struct Case {
    UINT8 Lanes, Width;
  } Widths[] = {{1, 0x08},  {2, 0x09},  {4, 0x0A}, {8, 0x0B}, {12, 0x0C},
                {16, 0x0D}, {32, 0x0E}, {0, 0x02}, {3, 0x02}, {20, 0x02}};
  for (const auto& C : Widths) {
    EXPECT_EQ(SlotDataBusWidth(C.Lanes), C.Width) << int(C.Lanes);
  }
  std::vector<UINT8> Iio(kIioDataSize, 0);
  Iio[kIioWideSlot2] = 0x04 | 0x40; // slot 2: bits 5..2 = 0x04 (other bits ignored)
  Iio[kIioWideSlot2 + 1] = 0x0C;    // slot 5: not the wide value for slot 5
  Iio[kIioWideSlot2 + 2] = 0x0C;    // slot 7: wide
  struct TypeCase {
    UINT16 Slot;
    UINT8 Lanes, Type;
  } Types[] = {{2, 8, 0xB6},
               {5, 8, 0xB5},
               {7, 4, 0xB6},
               {1, 8, 0xB5},
               {1, 4, 0xB5},
               // sixteen lanes never sit behind an x8 connector
               {3, 16, 0xB6}};
  for (const auto& C : Types) {
    EXPECT_EQ(SlotType(C.Slot, C.Lanes, Iio.data()), C.Type) << C.Slot;
  }
}

} // namespace
