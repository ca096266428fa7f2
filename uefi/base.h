// Base types of the UEFI and PI environment: integer types, status codes, GUIDs, the calling
// convention and the variable-argument list that protocol members share.
//
// EFIAPI is the Microsoft x64 convention on every 64-bit build, so a host build of a module and
// the board simulator exchange protocol tables with the same ABI as real firmware. On IA32 it is
// the C convention, as the PI specification gives for 32-bit PEI.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#define CONST const
#define IN
#define OUT
#define OPTIONAL

#if defined(__x86_64__) || defined(_M_X64)
#define VYR_X64 1
#define EFIAPI __attribute__((ms_abi))
#else
#define VYR_X64 0
#define EFIAPI __attribute__((cdecl))
#endif

// The variable-argument list handed through protocol members ("a pointer to the variable
// arguments"). On x64 it is the Microsoft list (a pointer that walks 8-byte slots) on the host
// too, so a list started in a module can be read by the simulator and the reverse.
#if VYR_X64 && !defined(_WIN32)
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Last) __builtin_ms_va_start(Marker, Last)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#define VA_ARG(Marker, Type) __builtin_va_arg(Marker, Type)
#else
typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Last) __builtin_va_start(Marker, Last)
#define VA_END(Marker) __builtin_va_end(Marker)
#define VA_ARG(Marker, Type) __builtin_va_arg(Marker, Type)
#endif

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

inline bool CompareGuid(const EFI_GUID* A, const EFI_GUID* B) {
  const UINT8* X = reinterpret_cast<const UINT8*>(A);
  const UINT8* Y = reinterpret_cast<const UINT8*>(B);
  for (unsigned I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}

// Status codes. Errors have the top bit set; PI errors and warnings also set bit 61, vendor
// (OEM) errors bit 62.
#define EFI_MAX_BIT (static_cast<UINTN>(1) << (sizeof(UINTN) * 8 - 1))
#define EFIERR(Code) (EFI_MAX_BIT | static_cast<UINTN>(Code))
#define EFI_ERROR(Status) ((static_cast<INTN>(static_cast<UINTN>(Status))) < 0)

#define EFI_SUCCESS static_cast<EFI_STATUS>(0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)
#define EFI_END_OF_MEDIA EFIERR(28)
#define EFI_END_OF_FILE EFIERR(31)
#define EFI_INVALID_LANGUAGE EFIERR(32)
#define EFI_COMPROMISED_DATA EFIERR(33)

#define EFI_WARN_UNKNOWN_GLYPH static_cast<EFI_STATUS>(1)
#define EFI_WARN_DELETE_FAILURE static_cast<EFI_STATUS>(2)
#define EFI_WARN_WRITE_FAILURE static_cast<EFI_STATUS>(3)
#define EFI_WARN_BUFFER_TOO_SMALL static_cast<EFI_STATUS>(4)
#define EFI_WARN_STALE_DATA static_cast<EFI_STATUS>(5)

// Task priority levels.
#define TPL_APPLICATION static_cast<EFI_TPL>(4)
#define TPL_CALLBACK static_cast<EFI_TPL>(8)
#define TPL_NOTIFY static_cast<EFI_TPL>(16)
#define TPL_HIGH_LEVEL static_cast<EFI_TPL>(31)

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");
static_assert(offsetof(EFI_TIME, Nanosecond) == 8, "EFI_TIME.Nanosecond");
static_assert(offsetof(EFI_TIME, TimeZone) == 12, "EFI_TIME.TimeZone");
