/*
 * Turns an EFI status into its ASCII name. It splits the value into bit 63, bit 62 and bit 61 and
 * an index in the low 61 bits, then picks one of five fixed-width name tables. Zero maps to
 * EFI_SUCCESS, and a value whose index falls outside the chosen table yields null.
 */
#include "common/status_name.h"

// Names live in fixed-width slots, one table per group.
static const CHAR8 kErrorNames[33][25] = {
    "EFI_LOAD_ERROR",           "EFI_INVALID_PARAMETER",  "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",      "EFI_BUFFER_TOO_SMALL",   "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",         "EFI_WRITE_PROTECTED",    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",     "EFI_VOLUME_FULL",        "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",        "EFI_NOT_FOUND",          "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",          "EFI_NO_MAPPING",         "EFI_TIMEOUT",
    "EFI_NOT_STARTED",          "EFI_ALREADY_STARTED",    "EFI_ABORTED",
    "EFI_ICMP_ERROR",           "EFI_TFTP_ERROR",         "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",         "EFI_UNDEFINED_29",       "EFI_UNDEFINED_30",
    "EFI_END_OF_FILE",          "EFI_INVALID_LANGUAGE",   "EFI_COMPROMISED_DATA"};
static const CHAR8 kPiErrorNames[3][25] = {"EFI_INTERRUPT_PENDING", "EFI_REQUEST_UNLOAD_IMAGE",
                                           "EFI_NOT_AVAILABLE_YET"};
static const CHAR8 kVendorErrorNames[2][25] = {"EFI_DBE_EOF", "EFI_DBE_BOF"};
// Each table's slot width is its longest name plus the terminator, such as 26 for
// EFI_WARN_BUFFER_TOO_SMALL.
static const CHAR8 kWarningNames[4][26] = {"EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                           "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL"};
static const CHAR8 kPiWarningNames[2][35] = {"EFI_WARN_INTERRUPT_SOURCE_PENDING",
                                             "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"};

const CHAR8* StatusName(EFI_STATUS Status) {
  if (Status == 0) {
    return "EFI_SUCCESS";
  }
  const UINT64 Value = static_cast<UINT64>(Status);
  // Bits 61 to 63 are masked out of Code, so they only steer the choice of table.
  const UINT64 Code = Value & ((1ULL << 61) - 1);
  const bool Pi = (Value & (1ULL << 61)) != 0;
  if ((Value & (1ULL << 63)) == 0) {
    if (Pi) {
      // Warnings with bit 61 set index from 0; the plain ones index from 1, so 3 gives
      // EFI_WARN_WRITE_FAILURE.
      return Code <= 1 ? kPiWarningNames[Code] : nullptr;
    }
    return Value >= 1 && Value <= 4 ? kWarningNames[Value - 1] : nullptr;
  }
  if (Pi) {
    // Bit 62 is not tested on this path, so errors with bits 62 and 61 both set land here too.
    return Code <= 2 ? kPiErrorNames[Code] : nullptr;
  }
  if ((Value & (1ULL << 62)) != 0) {
    // With bits 63 and 62 set, code 2 gives EFI_DBE_BOF.
    return Code >= 1 && Code <= 2 ? kVendorErrorNames[Code - 1] : nullptr;
  }
  // For example 0x800000000000000E has code 14 and gives kErrorNames[13], EFI_NOT_FOUND.
  return Code >= 1 && Code <= 33 ? kErrorNames[Code - 1] : nullptr;
}
