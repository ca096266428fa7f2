#pragma once

#include "uefi/system_table.h"

// Registers NotifyFunction (or an empty function) for the ReadyToBoot event group.
EFI_STATUS CreateReadyToBootEvent(EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_EVENT* Event);
