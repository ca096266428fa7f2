// Host builds of SMM drivers export this symbol: the simulator starts an image that has it as an
// SMM driver, in SMM, rather than as a DXE driver.
#include "uefi/base.h"

extern "C" __attribute__((visibility("default"))) const UINT32 HostSmmDriver = 1;
