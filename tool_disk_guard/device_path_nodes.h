// What the converter and its node builders share: the keyword table, text helpers and
// little-endian field stores.
#pragma once

#include "tool_disk_guard/device_path_text.h"

// A builder gets a private NUL-terminated copy of the argument text, which it may cut up with
// NextParam, and returns a node from NewNode or none.
typedef EFI_DEVICE_PATH_PROTOCOL* (*DEVICE_NODE_BUILDER)(CHAR16* Arguments);

struct DEVICE_PATH_KEYWORD {
  const CHAR16* Keyword;
  DEVICE_NODE_BUILDER Build;
};

// The keywords in the order they are tried, ended by an entry with no keyword.
extern const DEVICE_PATH_KEYWORD gDevicePathKeywords[];

UINTN TextLength(const CHAR16* Text);
// Whole-text, case-sensitive comparison.
BOOLEAN TextEqual(const CHAR16* Text, const CHAR16* Word);
// The text after the next Separator, or the text's end when there is none.
const CHAR16* AfterSeparator(const CHAR16* Text, CHAR16 Separator);
// A pool copy of Length characters of Text with a NUL added; none when the pool is exhausted.
CHAR16* CopyText(const CHAR16* Text, UINTN Length);

inline UINT8* NodeBytes(EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<UINT8*>(Node);
}
// Stores the low Width bytes of Value at Offset, least significant first (fields are unaligned).
inline VOID PutField(EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, UINT64 Value, UINTN Width) {
  for (UINTN I = 0; I < Width; I++) {
    NodeBytes(Node)[Offset + I] = static_cast<UINT8>(Value >> (8 * I));
  }
}
