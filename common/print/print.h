// The formatted print engines: FormatEngine (8-bit or UCS-2 format and output) with its
// wrappers, and CompactFormat, the small UCS-2-only formatter.
#pragma once

#include "uefi/base.h"

// Flags. The caller sets only OUTPUT_UNICODE, FORMAT_UNICODE and COUNT_ONLY; the rest are
// per-directive state.
#define PRINT_LEFT_JUSTIFY 0x0001U
#define PRINT_PREFIX_SIGN 0x0002U
#define PRINT_PREFIX_BLANK 0x0004U
#define PRINT_COMMA 0x0008U
#define PRINT_LONG 0x0010U
#define PRINT_PREFIX_ZERO 0x0020U
#define PRINT_OUTPUT_UNICODE 0x0040U
#define PRINT_RADIX_HEX 0x0080U
#define PRINT_FORMAT_UNICODE 0x0100U
#define PRINT_PAD_TO_WIDTH 0x0200U
#define PRINT_ARGUMENT_UNICODE 0x0400U
#define PRINT_PRECISION 0x0800U
#define PRINT_ARGUMENT_REVERSED 0x1000U
#define PRINT_COUNT_ONLY 0x2000U

// Formats into Buffer (BufferSize characters, terminator included) and returns the characters
// written without the terminator (or counted, with COUNT_ONLY). Arguments come from Packed when
// it is non-null (one 64-bit slot per argument), else from Marker.
UINTN FormatEngine(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, VA_LIST Marker,
                   const UINT64* Packed);

// 8-bit wrapper: passes its variable arguments on.
UINTN EFIAPI PrintToBuffer(CHAR8* Buffer, UINTN BufferSize, UINTN Flags, const CHAR8* Format, ...);
// UCS-2 wrapper: size in bytes, UCS-2 format and output (flags 0x140, size halved).
UINTN EFIAPI UnicodePrintToBuffer(CHAR16* Buffer, UINTN BufferSizeInBytes, const CHAR16* Format,
                                  ...);

// UCS-2 only; size in characters with the terminator; arguments in 64-bit slots. Returns the
// characters written without the terminator, or all ones for a null buffer or format.
UINTN EFIAPI CompactFormat(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
UINTN CompactFormatList(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, VA_LIST Marker);
