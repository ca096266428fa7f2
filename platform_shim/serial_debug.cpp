#include "platform_shim/serial_debug.h"

#include "common/hw_access.h"
#include "common/print/print.h"

// Line status register: transmitter holding register empty.
static constexpr UINT16 kLineStatus = SERIAL_DEBUG_PORT + 5;
static constexpr UINT8 kTransmitEmpty = 0x20;
// About a millisecond of polls at 115200 baud, far more than one character takes; a port that
// never empties (none there, or flow control held) drops the character instead of hanging.
static constexpr UINT32 kTransmitPolls = 100000;

static VOID PutChar(CHAR8 C) {
  for (UINT32 I = 0; I < kTransmitPolls; I++) {
    if (IoRead8(kLineStatus) & kTransmitEmpty) {
      IoWrite8(SERIAL_DEBUG_PORT, static_cast<UINT8>(C));
      return;
    }
  }
}

VOID SerialWrite(const CHAR8* Text, UINTN Length) {
  for (UINTN I = 0; I < Length; I++) {
    if (Text[I] == '\r') {
      continue;
    }
    if (Text[I] == '\n') {
      PutChar('\r');
    }
    PutChar(Text[I]);
  }
}

// Callers filter by their own mask; everything that arrives is printed. The text is formatted on
// the stack (no pool: prints come at any task priority level), a longer text is cut.
static VOID EFIAPI SerialDebugPrint(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker) {
  (void)ErrorLevel;
  if (Format == nullptr) {
    return;
  }
  CHAR8 Text[512];
  const UINTN Length = FormatEngine(Text, sizeof(Text), 0, Format, Marker, nullptr);
  SerialWrite(Text, Length);
}

DEBUG_PRINT_SERVICE gSerialDebugService = {SerialDebugPrint};
