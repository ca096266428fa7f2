// UCS-2 text helpers of the browser: every length is bounded, every result is a fresh pool string.
#include "common/memory.h"
#include "common/pool.h"
#include "common/print/print.h"
#include "file_browser/file_browser.h"

// Counts characters up to the first zero, stopping at MaxChars; a null Text counts as 0.
UINTN BoundedStrLen(const CHAR16* Text, UINTN MaxChars) {
  UINTN Length = 0;
  while (Text != nullptr && Length < MaxChars && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

CHAR16* AllocatePrint(const CHAR16* Format, const UINT64* Arguments) {
  VA_LIST Unused{};
  // First pass only counts the characters, taking its arguments from the 64-bit slots rather than
  // the empty VA_LIST; the allocation then adds one character for the terminator.
  const UINTN Count =
      FormatEngine(nullptr, 0, PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE | PRINT_COUNT_ONLY,
                   Format, Unused, Arguments);
  CHAR16* Text = static_cast<CHAR16*>(AllocatePool((Count + 1) * sizeof(CHAR16)));
  if (Text != nullptr) {
    FormatEngine(Text, Count + 1, PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE, Format, Unused,
                 Arguments);
  }
  return Text;
}

CHAR16* AllocateCopyString(const CHAR16* Text) {
  // Text longer than 0xFFFF characters is cut there.
  const UINTN Length = BoundedStrLen(Text, 0xFFFF);
  CHAR16* Copy = static_cast<CHAR16*>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
    // CopyMem moves only Length characters, so the terminator is written here.
    Copy[Length] = 0;
  }
  return Copy;
}
