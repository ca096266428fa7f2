// Text to device path conversion: splits a UCS-2 device-path text into instances and nodes,
// builds each node from its keyword and arguments, and joins the nodes into one pool-allocated
// device path. Unknown keywords become file-path nodes; malformed numbers read as the prefix that
// parses; nothing here reports an error. Every node and path comes from the pool helpers, and the
// converter frees everything it allocates except its result.
#pragma once

#include "uefi/system_table.h"

// Node types and the subtypes the converter itself makes.
#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define MEDIA_FILEPATH_DP 0x04

// The whole text as one device path (caller frees it with FreePool). An empty text gives the lone
// end-of-path node; an absent text, or one whose working copy cannot be allocated, gives none.
EFI_DEVICE_PATH_PROTOCOL* TextToDevicePath(const CHAR16* Text);

// One node from one node text ("Keyword(arguments)", or anything else as a file path); none for an
// absent or empty text, or when the node cannot be built.
EFI_DEVICE_PATH_PROTOCOL* TextToDeviceNode(const CHAR16* NodeText);

// Cuts the next node text out of a working copy: skips separators and parentheses, ends the node
// at a '/' or ',' outside parentheses (writing a NUL there) and moves *Cursor past it.
// *InstanceEnd tells whether a ',' ended it. None when the text is used up or its parentheses do
// not balance.
CHAR16* NextNodeText(CHAR16** Cursor, BOOLEAN* InstanceEnd);

// Path operations. A node's length counts its 4-byte header.
// A zeroed node with its header filled in; none for a length below 4 or above 0xFFFF.
EFI_DEVICE_PATH_PROTOCOL* NewNode(UINT8 Type, UINT8 SubType, UINTN Length);
// Walks to the first end-of-path node: valid when no node is shorter than 4 and that end node's
// length is exactly 4.
BOOLEAN PathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path);
// Bytes up to and including the first end-of-path node; 0 for no path or an invalid one.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);
// A fresh path: First without its end node followed by Second. With one absent, a copy of the
// other (a lone end node when both are); none when either is invalid.
EFI_DEVICE_PATH_PROTOCOL* JoinPaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                    const EFI_DEVICE_PATH_PROTOCOL* Second);
// A fresh path: Path with Node added before its end; with no node, a copy of Path.
EFI_DEVICE_PATH_PROTOCOL* AppendNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                     const EFI_DEVICE_PATH_PROTOCOL* Node);
UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node);

// Argument parsers. None of them fails: text that does not parse reads as 0 or as the prefix
// that does, and values wrap at 64 bits.
// The text up to the next ',' (cut with a NUL); an empty text once the arguments are used up.
CHAR16* NextParam(CHAR16** Cursor);
// Decimal, or hexadecimal after 0x/0X; leading spaces and zeros skipped.
UINT64 ParseNumber(const CHAR16* Text);
UINT64 ParseNumber64(const CHAR16* Text);
// Hexadecimal without a prefix (an 0x prefix is skipped).
UINT64 ParseHex(const CHAR16* Text);
// Up to 2 * Count hexadecimal digits, high nibble first, until the first non-digit; bytes not
// reached keep their value.
VOID HexToBytes(UINT8* Dest, UINTN Count, const CHAR16* Text);
// 8-4-4-4-12 hexadecimal digits without braces; fields after a missing '-' stay as they were.
VOID ParseGuid(const CHAR16* Text, EFI_GUID* Guid);
// Four decimal parts separated by '.', one byte each; missing parts read as 0.
VOID ParseIPv4(const CHAR16* Text, UINT8* Dest);
// Eight hexadecimal groups separated by ':', two bytes each, high byte first (no "::").
VOID ParseIPv6(const CHAR16* Text, UINT8* Dest);
// A compressed EISA ID: "PNP0A03" gives 0x0A0341D0.
UINT32 ParseEisaId(const CHAR16* Text);
