/*
 * Formats a printf-style line into a pool buffer as UCS-2 text, writes it to the console output
 * and frees the buffer again.
 */
#include "common/console_print.h"

#include "common/memory.h"
#include "common/pool.h"
#include "common/module_globals.h"
#include "common/print/print.h"

// One console line: 320 UCS-2 characters and the terminator; longer output is cut.
constexpr UINTN kConsoleLineCharacters = 321;

UINTN EFIAPI ConsolePrint(const CHAR8* Format, ...) {
  CHAR16* Line = static_cast<CHAR16*>(AllocatePool(kConsoleLineCharacters * sizeof(CHAR16)));
  if (Line == nullptr) {
    return 0;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count =
      FormatEngine(Line, kConsoleLineCharacters, PRINT_OUTPUT_UNICODE, Format, Marker, nullptr);
  VA_END(Marker);

  // With no system table or ConOut the line is formatted but not shown and its count is still
  // returned; a failed write returns 0.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = SystemTable != nullptr ? SystemTable->ConOut : nullptr;
  if (ConOut != nullptr && EFI_ERROR(ConOut->OutputString(ConOut, Line))) {
    Count = 0;
  }
  FreePool(Line);
  return Count;
}
