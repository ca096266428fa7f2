// The memory reference code's outputs as the DXE drivers read them: the memory-map GUID HOB
// (gMemoryMapHobGuid) and the memory-topology protocol's bytes. Produced by the platform (the
// simulator from a board, the OVMF platform layer from QEMU's SMBIOS tables) and read by
// SmbiosBmcDxe.
#pragma once

#include "uefi/base.h"

// Memory-map HOB offsets, counted from the start of the HOB (header included).
inline constexpr UINTN kHobNodeStride = 2101;
inline constexpr UINTN kHobChannelStride = 377;
inline constexpr UINTN kHobDimmStride = 48;
inline constexpr UINTN kHobNodeEnabled = 0x13A;
inline constexpr UINTN kHobChannelLayout = 0x13B;
inline constexpr UINTN kHobNodeByte33 = 0x13D;
inline constexpr UINTN kHobNodeByte33Alt = 0x140;
inline constexpr UINTN kHobNodeByte31 = 0x141;
inline constexpr UINTN kHobChannelEnabled = 0x157;
inline constexpr UINTN kHobDimmPresent = 0x240;
inline constexpr UINTN kHobDimmWord = 0x24C;
inline constexpr UINTN kHobGlobalByte44 = 0x4B14;
inline constexpr UINTN kHobEvenNodesOnly = 0x4B17;
// A channel block holds three DIMM entries: a fourth one's present byte would be the next
// channel's enabled byte. The slot numbers sent to the BMC count three DIMMs per channel too.
inline constexpr UINTN kHobDimmsPerChannel = 3;
// Memory-topology protocol bytes.
inline constexpr UINTN kTopologySockets = 0;
inline constexpr UINTN kTopologyNodes = 1;
inline constexpr UINTN kTopologyDimmsPerChannel = 8;
// The whole HOB, header included.
inline constexpr UINTN kMemoryMapHobSize = 0x4B18;
// The memory-topology protocol's interface, in bytes.
inline constexpr UINTN kTopologySize = 16;
