/*
 * Tests CompactFormat, a UCS-2 formatter that takes a buffer, a size in characters that includes
 * the terminator, a format and up to eight 64-bit arguments. Each case checks both the text and
 * the returned count. Cases cover every directive, truncation at the buffer size, and rejection of
 * a null buffer or format. Buffers are pre-filled with '#' so that a missing terminator, or a
 * write at the given size, shows up in the compared text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/print/print.h"

namespace {

const EFI_GUID kGuid = {
    0x2BAC8204, 0x5833, 0x48FA, {0xB9, 0x6A, 0xA4, 0x9A, 0xB2, 0x57, 0xC4, 0x8A}};

// Pointer arguments travel as plain 64-bit slot values, because CompactFormat takes every argument
// as UINT64.
UINT64 Ptr(const void* P) {
  return static_cast<UINT64>(reinterpret_cast<uintptr_t>(P));
}
// Negative numbers are passed as their two's-complement bit pattern. For example, -42 becomes
// 0xFFFFFFFFFFFFFFD6, and "%d" sign-extends its low 32 bits back to -42.
UINT64 Signed(INT64 V) {
  return static_cast<UINT64>(V);
}

struct Result {
  std::u16string Text;
  UINTN Count;
};

// The buffer gets one element more than the Size passed, so the element at index Size stays '#'
// unless something writes past the allowed range.
Result Compact(const CHAR16* Format, std::vector<UINT64> Args, UINTN Size = 128) {
  std::vector<CHAR16> Buffer(Size + 1, u'#');
  // Unused slots are padded with zeros so that all eight arguments are defined values.
  Args.resize(8);
  const UINTN Count = CompactFormat(Buffer.data(), Size, Format, Args[0], Args[1], Args[2], Args[3],
                                    Args[4], Args[5], Args[6], Args[7]);
  return {std::u16string(Buffer.data()), Count};
}

struct Case {
  const CHAR16* Format;
  std::vector<UINT64> Args;
  const CHAR16* Expected;
};

// The count is compared with the expected text's length, so it never includes the terminator.
TEST(CompactFormat, ConvertsEveryDirective) {
  static const CHAR16 kWide[] = u"wide";
  static const char kAbc[] = "abc";
  static const char kLong[] = "abcdef";
  const Case Cases[] = {
      {u"%g|%G",
       {Ptr(&kGuid), Ptr(&kGuid)},
       u"2bac8204-5833-48fa-b96a-a49ab257c48a|2BAC8204-5833-48FA-B96A-A49AB257C48A"},
      {u"%r|%r|%r|%r",
       {EFI_NOT_FOUND, EFIERR(34), EFI_SUCCESS, 0x2000000000000001},
       u"EFI_NOT_FOUND|Status Code(22)|EFI_SUCCESS|EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      {u"%r|%r", {0xE000000000000ABC, EFI_WARN_STALE_DATA}, u"Status Code(ABC)|Status Code(5)"},
      // Decimal: 32-bit sign-extended unless "l"; the sign is part of the padded digits.
      {u"%05d|%5d|%d|%d|%ld|%i|%d",
       {Signed(-42), 42, 0, 0xFFFFFFFF, 0xFFFFFFFF, Signed(-7), 0x1FFFFFFFF},
       u"00-42|   42|0|-1|4294967295|-7|-1"},
      {u"%x|%X|%lx|%x|%08X|%lX",
       {0xABC, 0xABC, 0x8000000000000003, 0x1000000AB, 0x1F, ~0ULL},
       u"abc|ABC|8000000000000003|ab|0000001F|FFFFFFFFFFFFFFFF"},
      // "s" ignores the width; a negative width pads nothing; nothing is ever cut to a width.
      {u"%8s|%6S|%-6a|%3a|%a",
       {Ptr(kWide), Ptr(kAbc), Ptr(kAbc), Ptr(kLong), 0},
       u"wide|   abc|abc|abcdef|<null string>"},
      {u"%c|%3c|%03c", {'Z', 'Y', 'X'}, u"Z|  Y|00X"},
      {u"%*d|%0*x|% 4d|%+4d|%\t3d", {6, 42, 4, 0xAB, 7, 7, 1}, u"    42|00ab|   7|   7|  1"},
      {u"%%|%5p|%05q|%lz|%", {}, u"%|p|q|z|"},
  };
  for (const Case& C : Cases) {
    const Result R = Compact(C.Format, C.Args);
    EXPECT_EQ(R.Text, C.Expected);
    EXPECT_EQ(R.Count, std::u16string(C.Expected).size());
  }
}

// Size counts the terminator. "abcdef" with size 4 gives "abc" and a count of 3, and size 1 leaves
// only the terminator.
TEST(CompactFormat, StopsOneCharacterBeforeTheEnd) {
  struct SizeCase {
    const CHAR16* Format;
    UINT64 Arg;
    UINTN Size;
    const CHAR16* Expected;
  };
  const SizeCase Cases[] = {
      {u"abcdef", 0, 4, u"abc"},
      {u"abcdef", 0, 1, u""},
      {u"ab%5d", 42, 6, u"ab   "},          // cut inside the padding
      {u"%99999999999d", 1, 8, u"       "}, // the width is clamped, then cut
      {u"%G", Ptr(&kGuid), 9, u"2BAC8204"}, // cut inside a nested rendering
  };
  for (const SizeCase& C : Cases) {
    // Two spare elements hold '#' so that index C.Size can be checked below as untouched.
    std::vector<CHAR16> Buffer(C.Size + 2, u'#');
    const UINTN Count = CompactFormat(Buffer.data(), C.Size, C.Format, C.Arg);
    EXPECT_EQ(std::u16string(Buffer.data()), C.Expected);
    EXPECT_EQ(Count, std::u16string(C.Expected).size());
    EXPECT_EQ(Buffer[C.Size], u'#');
  }
}

// Either missing pointer makes CompactFormat return all-ones instead of a character count.
TEST(CompactFormat, RejectsMissingBufferOrFormat) {
  CHAR16 Buffer[8];
  EXPECT_EQ(CompactFormat(nullptr, 8, u"abc"), ~static_cast<UINTN>(0));
  EXPECT_EQ(CompactFormat(Buffer, 8, nullptr), ~static_cast<UINTN>(0));
}

} // namespace
