// Debug output routed to the platform's debug-print service.
#pragma once

#include "uefi/protocols.h"

#define DEBUG_ERROR 0x80000000ULL
#define DEBUG_INFO 0x00000040ULL
#define DEBUG_LOAD 0x00000004ULL
#define DEBUG_WARN 0x00000002ULL
#define DEBUG_ALL (~static_cast<UINTN>(0))

// The levels every module prints; the same constant in every module.
inline constexpr UINT32 DebugLevelMask = 0x80000046U;

// Cached interface of the debug-print service; null until found.
extern DEBUG_PRINT_SERVICE* DebugService;

DEBUG_PRINT_SERVICE* GetDebugService();
VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...);
