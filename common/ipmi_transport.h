#pragma once

#include "uefi/protocols.h"

// The IPMI transport protocol instance, or null with the lookup's status in Status.
EFI_IPMI_TRANSPORT* LocateIpmiTransport(EFI_STATUS* Status);
