#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/print/print.h"

namespace {

const EFI_GUID kGuid = {
    0x2BAC8204, 0x5833, 0x48FA, {0xB9, 0x6A, 0xA4, 0x9A, 0xB2, 0x57, 0xC4, 0x8A}};
const EFI_TIME kTime = {2026, 12, 9, 15, 7, 42, 0, 0, 0, 0, 0};

UINT64 Ptr(const void* P) {
  return static_cast<UINT64>(reinterpret_cast<uintptr_t>(P));
}
UINT64 Signed(INT64 V) {
  return static_cast<UINT64>(V);
}

constexpr size_t kMaxArgs = 8;

struct Result {
  std::string Text;
  UINTN Count;
};

// The engine fed from packed 64-bit slots.
Result Packed(const char* Format, std::vector<UINT64> Args, UINTN Size = 128) {
  std::vector<CHAR8> Buffer(Size + 1, '#');
  Args.resize(kMaxArgs);
  VA_LIST None{};
  UINTN Count = FormatEngine(Buffer.data(), Size, 0, Format, None, Args.data());
  return {std::string(Buffer.data()), Count};
}

// The same slots handed over as variable arguments; extra trailing arguments are never read.
Result Variadic(const char* Format, std::vector<UINT64> Args, UINTN Size = 128) {
  std::vector<CHAR8> Buffer(Size + 1, '#');
  Args.resize(kMaxArgs);
  UINTN Count = PrintToBuffer(Buffer.data(), Size, 0, Format, Args[0], Args[1], Args[2], Args[3],
                              Args[4], Args[5], Args[6], Args[7]);
  return {std::string(Buffer.data()), Count};
}

struct Case {
  const char* Format;
  std::vector<UINT64> Args;
  const char* Expected;
};

TEST(FormatEngine, ConvertsEveryDirectiveFromBothArgumentSources) {
  static const char kAbc[] = "abc";
  static const CHAR16 kHello[] = u"hello";
  static const CHAR16 kWide[] = u"wide";
  static const CHAR16 kXy[] = u"xy";
  const Case Cases[] = {
      {"%-6d|%06X|%,d", {42, 255, 1234567}, "42    |0000FF|1,234,567"},
      // Integer widths: 32-bit unless "l"/"L", hexadecimal always upper case.
      {"%x|%x|%lx|%Lx|%lX",
       {0xABC, Signed(-5), 0x8000000000000003, 0x10, ~0ULL},
       "ABC|FFFFFFFB|8000000000000003|10|FFFFFFFFFFFFFFFF"},
      {"%d|%d|%d|%ld|%ld|%d",
       {EFI_NOT_READY, Signed(-5), 0x80000000, Signed(INT64_MIN), ~0ULL, 0},
       "6|-5|-2147483648|-9223372036854775808|-1|0"},
      // Status names from the engine's own table; anything else as eight hex digits.
      {"%r|%r|%r|%r",
       {EFI_SUCCESS, EFI_LOAD_ERROR, EFIERR(34), EFI_WARN_STALE_DATA},
       "Success|Load Error|00000022|Warning Stale Data"},
      {"%r|%r|%r|%r|%r",
       {EFI_COMPROMISED_DATA, EFIERR(29), 6, 0xA000000000000001, 0x123456789},
       "Compromised Data|Reserved (29)|00000006|00000001|23456789"},
      {"%12r|%-12r|", {EFI_NOT_FOUND, EFI_SUCCESS}, "   Not Found|Success     |"},
      {"%08X|%-8d|", {0x1F, Signed(-5)}, "0000001F|-5      |"},
      {"%.0d|%5.0d|%.0x|%.0d", {0, 0, 0, 3}, "|     ||3"},
      {"%a|%s|%g|%t", {0, 0, 0, 0}, "<null string>|<null string>|<null guid>|<null time>"},
      {"%g|%t",
       {Ptr(&kGuid), Ptr(&kTime)},
       "2BAC8204-5833-48FA-B96A-A49AB257C48A|12/09/2026  15:07"},
      // The nested renderings must leave the caller's argument list where it was.
      {"%t|%r|%g|%d",
       {Ptr(&kTime), EFIERR(40), Ptr(&kGuid), 7},
       "12/09/2026  15:07|00000028|2BAC8204-5833-48FA-B96A-A49AB257C48A|7"},
      {"%+d|% d|%+ d|%+d|% d|%+x|% X",
       {5, 5, 5, Signed(-5), Signed(-5), 5, 5},
       "+5| 5|+5|-5|-5|5|5"},
      // Zero fill to the full width counts the sign; so does an explicit precision.
      {"%06d|%+06d|%-+6d|%-06d|", {Signed(-42), 42, 42, 42}, "-00042|+00042|+42   |42    |"},
      {"%8.5d|%.5d|%.1d", {Signed(-42), 42, Signed(-42)}, "   -0042|00042|-42"},
      {"%,d|%,d|%,ld|%,d|%,d|%,.0d",
       {0, Signed(-1234), 1000000000000, 999, 1000, 0},
       "0|-1,234|1,000,000,000,000|999|1,000|0"},
      // Grouping drops zero fill, and the commas take up width.
      {"%012,d|%-12,d|", {1234567, 1234567}, "   1,234,567|1,234,567   |"},
      {"%5a|%-5a|%.2a|%.10a|%2a",
       {Ptr(kAbc), Ptr(kAbc), Ptr(kAbc), Ptr(kAbc), Ptr(kAbc)},
       "  abc|abc  |ab|       abc|abc"},
      {"%.3s|%S|%5.1S|", {Ptr(kHello), Ptr(kWide), Ptr(kXy)}, "hel|wide|    x|"},
      {"%*d|%-*d|%.*a|%0*d", {5, 42, 4, 7, 2, Ptr(kAbc), 4, 9}, "   42|7   |ab|0009"},
      // "X" zero-fills any width; "p" is a 64-bit "X" without sign or blank.
      {"%X|%8X|%8x|%08x", {0x1F, 0x1F, 0x1F, 0x1F}, "1F|0000001F|      1F|0000001F"},
      {"%p|%10p|%+ p", {0x12AB, 0x1F, 0xFFFF800012345678}, "12AB|000000001F|FFFF800012345678"},
      {"%c|%3c|%-3c|%.2c", {'A', 'B', 'C', 'D'}, "A|  B|C  | D"},
      // Unknown letters print themselves, padded like any other conversion, and take no
      // argument.
      {"%%|%i|%u|%5%|%-3q|%d", {8}, "%|i|u|    %|q  |8"},
      {"abc%", {}, "abc"},
      {"abc%-08", {}, "abc"},
      {"a\nb|a\n\rb|a\r\nb|a\rb|a\n\nb|a\r\rb", {}, "a\r\nb|a\r\nb|a\r\nb|a\rb|a\r\n\r\nb|a\r\rb"},
      {"%\n\r|%\r|%\r\n|%5\n", {}, "\r\n|\r|\r\n|\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Format);
    const Result FromSlots = Packed(C.Format, C.Args);
    EXPECT_EQ(FromSlots.Text, C.Expected);
    EXPECT_EQ(FromSlots.Count, std::strlen(C.Expected));
    const Result FromList = Variadic(C.Format, C.Args);
    EXPECT_EQ(FromList.Text, C.Expected);
    EXPECT_EQ(FromList.Count, std::strlen(C.Expected));
  }
}

// Arguments with their natural types: 32-bit ints and promoted characters share a slot with
// whatever the caller left in its upper half.
TEST(FormatEngine, ReadsNaturallyTypedVariableArguments) {
  CHAR8 Buffer[96];
  EXPECT_EQ(PrintToBuffer(Buffer, sizeof(Buffer), 0, "%-6d|%06X|%,d", 42, 255, 1234567), 23U);
  EXPECT_STREQ(Buffer, "42    |0000FF|1,234,567");

  const char* Name = "node";
  const UINTN Width = 4;
  PrintToBuffer(Buffer, sizeof(Buffer), 0, "%a %c%d %*d %r %ld %x", Name, u'#', -3, Width, 7,
                EFI_NOT_READY, static_cast<INT64>(-9), -1);
  EXPECT_STREQ(Buffer, "node #-3    7 Not Ready -9 FFFFFFFF");
}

TEST(FormatEngine, WritesUcs2OutputAndReadsUcs2Formats) {
  CHAR16 Wide[32];
  std::memset(Wide, 0xAB, sizeof(Wide));
  EXPECT_EQ(UnicodePrintToBuffer(Wide, sizeof(Wide), u"a\nb"), 4U);
  const CHAR16 Expected[] = {u'a', u'\r', u'\n', u'b', 0};
  EXPECT_EQ(std::memcmp(Wide, Expected, sizeof(Expected)), 0);

  // 8-bit text is widened without sign extension; UCS-2 text above 0xFF survives.
  const char High[] = "\xE9t\xE9";
  EXPECT_EQ(UnicodePrintToBuffer(Wide, sizeof(Wide), u"%a|%s|\u263A%d", High, u"\u00FCber", 5),
            11U);
  EXPECT_EQ(std::u16string(Wide), u"\u00E9t\u00E9|\u00FCber|\u263A5");

  // 8-bit format into a UCS-2 buffer.
  VA_LIST None{};
  const UINT64 Slots[] = {Signed(-12), reinterpret_cast<uintptr_t>(u"x")};
  EXPECT_EQ(FormatEngine(Wide, 32, PRINT_OUTPUT_UNICODE, "%4d%s\n", None, Slots), 7U);
  EXPECT_EQ(std::u16string(Wide), u" -12x\r\n");

  // UCS-2 format and argument into an 8-bit buffer keep the low byte of each character.
  CHAR8 Narrow[16];
  const UINT64 Text[] = {reinterpret_cast<uintptr_t>(u"\u2641z")};
  EXPECT_EQ(FormatEngine(Narrow, 16, PRINT_FORMAT_UNICODE, u"\u2642%s", None, Text), 3U);
  EXPECT_STREQ(Narrow, "\x42\x41z");
}

TEST(FormatEngine, CountOnlyCountsEverythingAndWritesNothing) {
  VA_LIST None{};
  const UINT64 Slots[] = {42, 255, 1234567};
  EXPECT_EQ(FormatEngine(nullptr, 0, PRINT_COUNT_ONLY, "%-6d|%06X|%,d\n", None, Slots), 25U);

  CHAR8 Small[8];
  std::memset(Small, '#', sizeof(Small));
  EXPECT_EQ(FormatEngine(Small, 5, PRINT_COUNT_ONLY, "%-6d|%06X|%,d", None, Slots), 23U);
  EXPECT_EQ(std::string(Small, sizeof(Small)), std::string(8, '#'));

  CHAR16 Wide[4] = {1, 2, 3, 4};
  const UINT64 Huge[] = {100000, 7};
  EXPECT_EQ(FormatEngine(Wide, 4, PRINT_COUNT_ONLY | PRINT_OUTPUT_UNICODE, "%*d", None, Huge),
            100000U);
  EXPECT_EQ(Wide[0], 1);
  EXPECT_EQ(Wide[3], 4);
}

TEST(FormatEngine, WithoutCountOnlyNeedsABuffer) {
  VA_LIST None{};
  EXPECT_EQ(FormatEngine(nullptr, 16, 0, "abc", None, nullptr), 0U);
  CHAR8 Buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(FormatEngine(Buffer, 0, 0, "abc", None, nullptr), 0U);
  EXPECT_EQ(Buffer[0], '#');
}

// The result counts only what fits; the terminator follows the last character written and
// nothing past the given size is touched.
TEST(FormatEngine, TruncatesAtTheBufferSize) {
  const std::string Full = "42    |0000FF|1,234,567";
  for (UINTN Size : {1, 2, 5, 7, 23, 24, 30}) {
    SCOPED_TRACE(Size);
    const UINTN Fits = std::min<UINTN>(Size - 1, Full.size());

    std::vector<CHAR8> Narrow(Size + 4, '#');
    EXPECT_EQ(PrintToBuffer(Narrow.data(), Size, 0, "%-6d|%06X|%,d", 42, 255, 1234567), Fits);
    EXPECT_EQ(std::string(Narrow.data()), Full.substr(0, Fits));
    EXPECT_EQ(std::string(Narrow.begin() + Size, Narrow.end()), "####");

    std::vector<CHAR16> Wide(Size + 4, u'#');
    EXPECT_EQ(UnicodePrintToBuffer(Wide.data(), Size * 2 + 1, u"%-6d|%06X|%,d", 42, 255, 1234567),
              Fits);
    EXPECT_EQ(std::u16string(Wide.data()), std::u16string(Full.begin(), Full.begin() + Fits));
    EXPECT_EQ(std::u16string(Wide.begin() + Size, Wide.end()), u"####");
  }

  // Padding far beyond the buffer is cut like any other output.
  CHAR8 Buffer[10];
  EXPECT_EQ(PrintToBuffer(Buffer, sizeof(Buffer), 0, "%*d", static_cast<UINTN>(1) << 40, 5), 9U);
  EXPECT_STREQ(Buffer, "         ");
}

} // namespace
