// The platform's debug-print service: formats each request with the project's print engine and
// writes it to the first serial port (the console of a headless server), line ends as CR LF.
#pragma once

#include "uefi/protocols.h"

// The port is programmed by the firmware that owns the console; this only waits for the
// transmitter (a bounded number of polls) and writes.
#define SERIAL_DEBUG_PORT 0x3F8U

extern DEBUG_PRINT_SERVICE gSerialDebugService;

VOID SerialWrite(const CHAR8* Text, UINTN Length);
