// The argument parsers: prefixes, wrap-around, missing parts.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tool_disk_guard/device_path_text.h"

namespace {

// One input with what each parser must give: Number is checked against both ParseNumber and
// ParseNumber64, so the two decimal parsers must agree on every row, wrap-around included.
struct NumberCase {
  const char16_t* Text;
  UINT64 Number; // ParseNumber
  UINT64 Hex;    // ParseHex
};

// Leading blanks are skipped, a 0x or 0X after any zeros switches ParseNumber to hexadecimal, and
// reading stops at the first non-digit of the radix. The 20-digit row is 2^64 + 1, so decimal
// keeps 1; read as hexadecimal it keeps only its last 16 digits, 0x6744073709551617.
const NumberCase kNumbers[] = {
    {u"", 0, 0},
    {u"29", 29, 0x29},
    {u"0x1D", 29, 0x1D},
    {u"0X1d", 29, 0x1D},
    {u"1D", 1, 0x1D}, // decimal without a prefix stops at the letter
    {u"  007", 7, 7},
    {u"\t12", 12, 0x12},
    {u"00x10", 16, 0x10}, // the 'x' follows a '0'
    {u" x1D", 0, 0},      // an 'x' with no '0' before it
    {u"-5", 0, 0},        // no sign
    {u"12,34", 12, 0x12},
    {u"\u0661\u0662", 0, 0},                          // digits outside ASCII are not digits
    {u"18446744073709551617", 1, 0x6744073709551617}, // both wrap at 64 bits
    {u"0x1FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
};

TEST(Parsers, Numbers) {
  for (const NumberCase& C : kNumbers) {
    const std::u16string Text = C.Text;
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    EXPECT_EQ(ParseNumber(C.Text), C.Number);
    EXPECT_EQ(ParseNumber64(C.Text), C.Number);
    EXPECT_EQ(ParseHex(C.Text), C.Hex);
  }
}

// NextParam must keep returning a non-null empty string once the cursor is used up, since each
// result builds a std::u16string.
TEST(Parsers, NextParamCutsAtCommasAndReadsEmptyWhenUsedUp) {
  std::u16string Text = u"a,,b";
  CHAR16* Cursor = Text.data();
  for (const std::u16string Expected : {u"a", u"", u"b", u"", u""}) {
    EXPECT_EQ(std::u16string(NextParam(&Cursor)), Expected);
  }
}

// Dest starts as 0xEE so untouched bytes show: digits go two to a byte, high nibble first, so
// "ABC" leaves 0xC0 in the second byte, "1Z23" stops at Z after one nibble, and a length of 1
// writes one byte.
TEST(Parsers, HexToBytesStopsAtTheFirstNonDigit) {
  std::array<UINT8, 3> Dest = {0xEE, 0xEE, 0xEE};
  HexToBytes(Dest.data(), 3, u"ABC");
  EXPECT_EQ(Dest, (std::array<UINT8, 3>{0xAB, 0xC0, 0xEE}));
  Dest = {0xEE, 0xEE, 0xEE};
  HexToBytes(Dest.data(), 3, u"1Z23");
  EXPECT_EQ(Dest, (std::array<UINT8, 3>{0x10, 0xEE, 0xEE}));
  Dest = {0xEE, 0xEE, 0xEE};
  HexToBytes(Dest.data(), 1, u"123456");
  EXPECT_EQ(Dest, (std::array<UINT8, 3>{0x12, 0xEE, 0xEE}));
}

struct GuidCase {
  const char16_t* Text;
  EFI_GUID Guid;
};

// Case does not matter, a short text leaves the remaining fields zero, the fourth group fills only
// its two bytes so 5555 with no hyphen is dropped, and a leading brace makes the first field 0
// while later groups are still read.
const GuidCase kGuids[] = {
    {u"E0C14753-F9BE-11D2-9A0C-0090273FC14D",
     {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"e0c14753-f9be-11d2-9a0c-0090273fc14d",
     {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"11111111-2222-3333-4444", {0x11111111, 0x2222, 0x3333, {0x44, 0x44}}},
    {u"11111111-2222-3333-44445555", {0x11111111, 0x2222, 0x3333, {0x44, 0x44}}},
    {u"11111111-2222", {0x11111111, 0x2222, 0, {}}},
    {u"{11111111-2222-3333-4444-555555555555}",
     {0, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}},
    {u"", {}},
};

TEST(Parsers, Guids) {
  for (const GuidCase& C : kGuids) {
    const std::u16string Text = C.Text;
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    EFI_GUID Guid = {};
    ParseGuid(C.Text, &Guid);
    EXPECT_TRUE(CompareGuid(&Guid, &C.Guid));
  }
}

// V4 and V6 are reused, so the second calls show missing parts are written as zero, not skipped:
// the last IPv4 byte drops from 1 to 0. 300 wraps to 44.
TEST(Parsers, Addresses) {
  std::array<UINT8, 4> V4 = {};
  ParseIPv4(u"192.168.0.1", V4.data());
  EXPECT_EQ(V4, (std::array<UINT8, 4>{192, 168, 0, 1}));
  ParseIPv4(u"10.0x10.300", V4.data()); // parts wrap to a byte; a missing part reads as 0
  EXPECT_EQ(V4, (std::array<UINT8, 4>{10, 16, 44, 0}));

  std::array<UINT8, 16> V6 = {};
  ParseIPv6(u"2001:db8:0:0:0:0:0:1", V6.data());
  EXPECT_EQ(V6,
            (std::array<UINT8, 16>{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  ParseIPv6(u"1::2", V6.data()); // no shorthand: the empty group is a zero group
  EXPECT_EQ(V6, (std::array<UINT8, 16>{0, 1, 0, 0, 0, 2}));
}

// Each letter keeps five bits: P = 0x10 and N = 0x0E, so PNP is 0x10 << 10 | 0x0E << 5 | 0x10 =
// 0x41D0 in the low half, with 0A03 above it; "PN" shows absent characters reading as 0.
TEST(Parsers, EisaIds) {
  EXPECT_EQ(ParseEisaId(u"PNP0A03"), 0x0A0341D0u);
  EXPECT_EQ(ParseEisaId(u"PNP0A08"), 0x0A0841D0u);
  EXPECT_EQ(ParseEisaId(u"pnp0a03"), 0x0A0341D0u); // only the low five bits of each letter
  EXPECT_EQ(ParseEisaId(u"PN"), (0x10u << 10) | (0x0Eu << 5));
  EXPECT_EQ(ParseEisaId(u""), 0u);
}

} // namespace
