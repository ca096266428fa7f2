// Text to device path: splitting into node texts, keyword matching, path operations and the
// argument parsers the node builders use.
#include "tool_disk_guard/device_path_text.h"

#include "common/memory.h"
#include "common/pool.h"
#include "tool_disk_guard/device_path_nodes.h"

namespace {

// Every end node, whether it ends the entire path or one instance, is exactly four bytes: type,
// subtype and the two length bytes.
constexpr UINTN kEndNodeLength = 4;
// The largest value the two-byte little-endian length field can hold; NewNode refuses anything
// longer.
constexpr UINTN kMaxNodeLength = 0xFFFF;

// Only the end-of-entire-path subtype ends a path; an end-of-instance node, as TextToDevicePath
// adds after a comma, is walked over like any other node.
BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Steps by the node's own length field, so a node must be at least four bytes for the walk to
// advance; PathIsValid checks that before each step.
const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                           NodeLength(Node));
}

// Writes a four-byte end-of-path header at At, which need not be aligned or start a node.
VOID SetEndOfPath(VOID* At) {
  auto* End = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(At);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End->Length[0] = kEndNodeLength;
  End->Length[1] = 0;
}

// Size is 0 for a null or invalid path, and that case gives none rather than a zero-byte copy.
EFI_DEVICE_PATH_PROTOCOL* CopyPath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Size = PathSize(Path);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(AllocateCopyPool(Size, Path));
}

// The path TextToDevicePath builds: Size bytes up to and including the end node, in a pool block
// of Capacity bytes that grows by doubling, so that a text of many nodes converts in linear time
// (joining each node to a fresh copy of the whole path made it quadratic).
struct PathUnderConstruction {
  // The last four of the Size bytes in use are always the end node.
  UINT8* Bytes;
  UINTN Size;
  UINTN Capacity;
};

// Adds Node (freed here) before the end node. When the node is missing, would make the path
// invalid (a length below 4, or an end-of-path node whose length is not 4) or the pool cannot
// grow, the node is left out and the path is kept as it is: what was converted before is never
// lost. An end-of-path node of length 4 adds nothing: the path already ends there.
VOID AddNode(PathUnderConstruction& Path, EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (Node == nullptr) {
    return;
  }
  const UINTN Length = NodeLength(Node);
  // A length below four would stall later walks; an end-of-path node is dropped so the single end
  // node stays at the tail.
  if (Length >= kEndNodeLength && !IsEndOfPath(Node)) {
    if (Path.Size + Length > Path.Capacity) {
      // Example: Size 4 and Capacity 4 with a 12-byte node: doubling gives 8, below 16, so the
      // block grows to exactly 16; a second 12-byte node then doubles it to 32.
      UINTN Capacity = Path.Capacity * 2;
      if (Capacity < Path.Size + Length) {
        Capacity = Path.Size + Length;
      }
      auto* Grown = static_cast<UINT8*>(AllocatePool(Capacity));
      // When the pool fails, the old block is kept and the check below leaves the node out.
      if (Grown != nullptr) {
        CopyMem(Grown, Path.Bytes, Path.Size);
        FreePool(Path.Bytes);
        Path.Bytes = Grown;
        Path.Capacity = Capacity;
      }
    }
    if (Path.Size + Length <= Path.Capacity) {
      // The node overwrites the old end node, which is rewritten after it: a 4-byte path plus a
      // 12-byte node puts the node at offset 0 and the end node at offset 12.
      CopyMem(Path.Bytes + Path.Size - kEndNodeLength, Node, Length);
      Path.Size += Length;
      SetEndOfPath(Path.Bytes + Path.Size - kEndNodeLength);
    }
  }
  // Freed whether or not it was added, since AddNode takes ownership of it.
  FreePool(Node);
}

BOOLEAN IsHexDigit(CHAR16 C) {
  return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f');
}

// Callers pass only characters IsHexDigit accepted; any other character falls to the last branch.
UINT8 HexDigitValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') {
    return static_cast<UINT8>(C - u'0');
  }
  if (C >= u'A' && C <= u'F') {
    return static_cast<UINT8>(C - u'A' + 10);
  }
  return static_cast<UINT8>(C - u'a' + 10);
}

const CHAR16* SkipBlanks(const CHAR16* Text) {
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  return Text;
}

const CHAR16* SkipZeros(const CHAR16* Text) {
  while (*Text == u'0') {
    Text++;
  }
  return Text;
}

// Reads digits up to the first non-digit, with no sign: "12ab" gives 12 and "" gives 0.
UINT64 ParseDecimal(const CHAR16* Text) {
  UINT64 Value = 0;
  for (const CHAR16* Digit = SkipZeros(SkipBlanks(Text)); *Digit >= u'0' && *Digit <= u'9';
       Digit++) {
    Value = Value * 10 + static_cast<UINT64>(*Digit - u'0');
  }
  return Value;
}

const CHAR16* FindChar(const CHAR16* Text, CHAR16 Wanted) {
  while (*Text != 0 && *Text != Wanted) {
    Text++;
  }
  // With Wanted NUL, this is the pointer to the terminator.
  return *Text == Wanted ? Text : nullptr;
}

// A file-path media node holding Text and its NUL; none when its length would not fit the
// node's 16-bit length field.
EFI_DEVICE_PATH_PROTOCOL* FilePathNode(const CHAR16* Text) {
  UINTN Characters = TextLength(Text);
  // Example: (0xFFFF - 6) / 2 is 32764 characters, giving a 65534-byte node; one more would pass
  // the 16-bit limit.
  if (Characters > (kMaxNodeLength - 6) / 2) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL* Node =
      NewNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 6 + 2 * Characters);
  if (Node != nullptr) {
    CopyMem(NodeBytes(Node) + 4, Text, 2 * Characters);
  }
  return Node;
}

} // namespace

UINTN TextLength(const CHAR16* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

BOOLEAN TextEqual(const CHAR16* Text, const CHAR16* Word) {
  while (*Text != 0 && *Text == *Word) {
    Text++;
    Word++;
  }
  // Equal only when both end together, so a prefix does not match: "Pci" against "PciRoot" meets
  // NUL against 'R'.
  return *Text == *Word;
}

const CHAR16* AfterSeparator(const CHAR16* Text, CHAR16 Separator) {
  while (*Text != 0 && *Text != Separator) {
    Text++;
  }
  // Example: "192.168" with '.' gives "168"; with no separator the NUL is returned, so repeated
  // calls stay at the end.
  return *Text == Separator ? Text + 1 : Text;
}

CHAR16* CopyText(const CHAR16* Text, UINTN Length) {
  // Text needs no NUL within Length characters; the copy gets one at index Length.
  auto* Copy = static_cast<CHAR16*>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = 0;
  }
  return Copy;
}

// ---------------------------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL* TextToDevicePath(const CHAR16* Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  // The path starts as a lone end node, so a text that converts to no nodes still gives an empty
  // path rather than none.
  EFI_DEVICE_PATH_PROTOCOL* End =
      NewNode(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, kEndNodeLength);
  if (End == nullptr) {
    return nullptr;
  }
  PathUnderConstruction Path = {reinterpret_cast<UINT8*>(End), kEndNodeLength, kEndNodeLength};
  // NextNodeText writes NULs into the text it walks, so it works on a private copy.
  CHAR16* Copy = CopyText(Text, TextLength(Text));
  if (Copy == nullptr) {
    FreePool(Path.Bytes);
    return nullptr;
  }
  CHAR16* Cursor = Copy;
  BOOLEAN InstanceEnd = FALSE;
  for (CHAR16* NodeText = NextNodeText(&Cursor, &InstanceEnd); NodeText != nullptr;
       NodeText = NextNodeText(&Cursor, &InstanceEnd)) {
    // A node text that fails to convert is dropped by AddNode while the rest of the text still
    // converts.
    AddNode(Path, TextToDeviceNode(NodeText));
    // A comma ends an instance; AddNode keeps the end-of-instance node because only the
    // entire-path subtype is dropped.
    if (InstanceEnd) {
      AddNode(Path,
              NewNode(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, kEndNodeLength));
    }
  }
  FreePool(Copy);
  // The path leaves in a block of its own size; when the pool has no room for that copy, in
  // the larger block it was built in.
  if (Path.Capacity != Path.Size) {
    VOID* Exact = AllocateCopyPool(Path.Size, Path.Bytes);
    if (Exact != nullptr) {
      FreePool(Path.Bytes);
      Path.Bytes = static_cast<UINT8*>(Exact);
    }
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.Bytes);
}

// Example "PciRoot(0x0)/Pci(0x1,0x2)": the first call cuts out "PciRoot(0x0)" by writing NUL over
// '/'; the second keeps the comma at depth 1 and returns "Pci(0x1,0x2)".
CHAR16* NextNodeText(CHAR16** Cursor, BOOLEAN* InstanceEnd) {
  *InstanceEnd = FALSE;
  CHAR16* Start = *Cursor;
  while (*Start == u'/' || *Start == u',' || *Start == u'(' || *Start == u')') {
    Start++;
  }
  *Cursor = Start;
  if (*Start == 0) {
    return nullptr;
  }
  INTN Depth = 0;
  CHAR16* End = Start;
  for (; *End != 0; End++) {
    if ((*End == u'/' || *End == u',') && Depth == 0) {
      break;
    }
    if (*End == u'(') {
      Depth++;
    } else if (*End == u')') {
      Depth--;
    }
  }
  if (*End == 0) {
    *Cursor = End;
    // When the text ends inside open parentheses, no node text comes back and the cursor stays at
    // the end, so the conversion loop stops there.
    return Depth == 0 ? Start : nullptr;
  }
  *InstanceEnd = *End == u',';
  *End = 0;
  *Cursor = End + 1;
  return Start;
}

// Keywords are tried in table order. The first entry that its builder is called for decides the
// result, even when that is none. Only a text no entry accepts becomes a file-path node.
EFI_DEVICE_PATH_PROTOCOL* TextToDeviceNode(const CHAR16* NodeText) {
  if (NodeText == nullptr || *NodeText == 0) {
    return nullptr;
  }
  for (const DEVICE_PATH_KEYWORD* Entry = gDevicePathKeywords; Entry->Keyword != nullptr; Entry++) {
    UINTN KeywordLength = TextLength(Entry->Keyword);
    UINTN Matched = 0;
    while (Matched < KeywordLength && NodeText[Matched] == Entry->Keyword[Matched]) {
      Matched++;
    }
    // A prefix alone does not match: '(' must follow at once, so "PciRoot(" is not taken by a
    // keyword "Pci".
    if (Matched != KeywordLength || NodeText[KeywordLength] != u'(') {
      continue;
    }
    const CHAR16* Arguments = NodeText + KeywordLength + 1;
    // The arguments run to the first ')' after the '('.
    const CHAR16* Close = FindChar(Arguments, u')');
    if (Close == nullptr) {
      continue;
    }
    CHAR16* ArgumentCopy = CopyText(Arguments, static_cast<UINTN>(Close - Arguments));
    if (ArgumentCopy == nullptr) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL* Node = Entry->Build(ArgumentCopy);
    FreePool(ArgumentCopy);
    return Node;
  }
  return FilePathNode(NodeText);
}

// ---------------------------------------------------------------------------------------------
// Path operations
// ---------------------------------------------------------------------------------------------

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Example: Length bytes 0x12 and 0x01 give 0x0112, that is 274.
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

EFI_DEVICE_PATH_PROTOCOL* NewNode(UINT8 Type, UINT8 SubType, UINTN Length) {
  // Zero-filled, so a builder only stores the fields it sets; a length outside 4 to 0xFFFF gives
  // none.
  if (Length < kEndNodeLength || Length > kMaxNodeLength) {
    return nullptr;
  }
  auto* Node = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(AllocateZeroPool(Length));
  if (Node != nullptr) {
    Node->Type = Type;
    Node->SubType = SubType;
    Node->Length[0] = static_cast<UINT8>(Length);
    Node->Length[1] = static_cast<UINT8>(Length >> 8);
  }
  return Node;
}

// Valid only when every node before the end-of-entire-path node is at least four bytes and that
// end node is exactly four.
BOOLEAN PathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path;; Node = NextNode(Node)) {
    if (NodeLength(Node) < kEndNodeLength) {
      return FALSE;
    }
    if (IsEndOfPath(Node)) {
      return NodeLength(Node) == kEndNodeLength;
    }
  }
}

// Counts from Path through its end node inclusive; 0 signals a null or invalid path.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (!PathIsValid(Path)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
  while (!IsEndOfPath(Node)) {
    Node = NextNode(Node);
  }
  return static_cast<UINTN>(reinterpret_cast<const UINT8*>(Node) -
                            reinterpret_cast<const UINT8*>(Path)) +
         kEndNodeLength;
}

// First's end node is dropped and Second's kept: a 16-byte First and an 8-byte Second give 12 + 8
// = 20 bytes. With one path null, the other is copied; with both null, a lone end node is
// returned.
EFI_DEVICE_PATH_PROTOCOL* JoinPaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                    const EFI_DEVICE_PATH_PROTOCOL* Second) {
  if (First == nullptr && Second == nullptr) {
    return NewNode(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, kEndNodeLength);
  }
  if (First == nullptr || Second == nullptr) {
    return CopyPath(First != nullptr ? First : Second);
  }
  if (!PathIsValid(First) || !PathIsValid(Second)) {
    return nullptr;
  }
  UINTN FirstSize = PathSize(First) - kEndNodeLength;
  UINTN SecondSize = PathSize(Second);
  auto* Joined = static_cast<UINT8*>(AllocatePool(FirstSize + SecondSize));
  if (Joined == nullptr) {
    return nullptr;
  }
  CopyMem(Joined, First, FirstSize);
  CopyMem(Joined + FirstSize, Second, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Joined);
}

EFI_DEVICE_PATH_PROTOCOL* AppendNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                     const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // A null node gives a copy of Path.
  if (Node == nullptr) {
    return JoinPaths(Path, nullptr);
  }
  UINTN Length = NodeLength(Node);
  // The node and an end node form a temporary one-node path so JoinPaths does the joining; it is
  // freed after.
  auto* Single = static_cast<UINT8*>(AllocatePool(Length + kEndNodeLength));
  if (Single == nullptr) {
    return nullptr;
  }
  CopyMem(Single, Node, Length);
  SetEndOfPath(Single + Length);
  EFI_DEVICE_PATH_PROTOCOL* Joined =
      JoinPaths(Path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Single));
  FreePool(Single);
  return Joined;
}

// ---------------------------------------------------------------------------------------------
// Argument parsers
// ---------------------------------------------------------------------------------------------

CHAR16* NextParam(CHAR16** Cursor) {
  // Each call cuts off the text up to the next comma, which becomes NUL. At the end the cursor
  // stays on the NUL, so "1,2" gives "1", "2", then "" forever.
  CHAR16* Start = *Cursor;
  CHAR16* End = Start;
  while (*End != 0 && *End != u',') {
    End++;
  }
  if (*End == u',') {
    *End++ = 0;
  }
  *Cursor = End;
  return Start;
}

UINT64 ParseNumber(const CHAR16* Text) {
  const CHAR16* Rest = Text;
  while (*Rest == u' ') {
    Rest++;
  }
  Rest = SkipZeros(Rest);
  // Hex when an 'x' follows the spaces and zeros: "0x1F" gives 31, "017" gives 17.
  if (*Rest == u'x' || *Rest == u'X') {
    return ParseHex(Text);
  }
  return ParseDecimal(Text);
}

// Calls ParseNumber and returns its 64-bit result unchanged.
UINT64 ParseNumber64(const CHAR16* Text) {
  return ParseNumber(Text);
}

UINT64 ParseHex(const CHAR16* Text) {
  const CHAR16* Start = SkipBlanks(Text);
  // Skipping zeros first accepts both "0x00ff" and "ff" as 255.
  const CHAR16* Digit = SkipZeros(Start);
  if (*Digit == u'x' || *Digit == u'X') {
    if (Digit == Start) {
      return 0; // an 'x' with no '0' before it
    }
    Digit++;
  }
  UINT64 Value = 0;
  for (; IsHexDigit(*Digit); Digit++) {
    Value = (Value << 4) | HexDigitValue(*Digit);
  }
  return Value;
}

// Two digits per byte, high nibble first, stopping at the first non-hex character: "A1B" with
// Count 2 gives 0xA1, 0xB0; unreached bytes keep their old value.
VOID HexToBytes(UINT8* Dest, UINTN Count, const CHAR16* Text) {
  for (UINTN Index = 0; Index < 2 * Count && IsHexDigit(Text[Index]); Index++) {
    UINT8 Nibble = HexDigitValue(Text[Index]);
    if (Index % 2 == 0) {
      Dest[Index / 2] = static_cast<UINT8>(Nibble << 4);
    } else {
      Dest[Index / 2] |= Nibble;
    }
  }
}

// Example "12345678-9ABC-DEF0-1122-334455667788": Data1 0x12345678, Data2 0x9ABC, Data3 0xDEF0,
// Data4 11 22 33 44 55 66 77 88. A field whose '-' is missing and any after it keep the caller's
// values.
VOID ParseGuid(const CHAR16* Text, EFI_GUID* Guid) {
  Guid->Data1 = static_cast<UINT32>(ParseHex(Text));
  const CHAR16* Field = FindChar(Text, u'-');
  if (Field == nullptr) {
    return;
  }
  Guid->Data2 = static_cast<UINT16>(ParseHex(++Field));
  Field = FindChar(Field, u'-');
  if (Field == nullptr) {
    return;
  }
  Guid->Data3 = static_cast<UINT16>(ParseHex(++Field));
  Field = FindChar(Field, u'-');
  if (Field == nullptr) {
    return;
  }
  Field++;
  HexToBytes(Guid->Data4, 2, Field);
  // Checks that the fourth group's four characters exist before Field[4] is read, so a short text
  // is never read past its NUL.
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Field[Index] == 0) {
      return;
    }
  }
  if (Field[4] != u'-') {
    return;
  }
  HexToBytes(Guid->Data4 + 2, 6, Field + 5);
}

VOID ParseIPv4(const CHAR16* Text, UINT8* Dest) {
  for (UINTN Octet = 0; Octet < 4; Octet++) {
    Dest[Octet] = static_cast<UINT8>(ParseNumber(Text));
    Text = AfterSeparator(Text, u'.');
  }
}

VOID ParseIPv6(const CHAR16* Text, UINT8* Dest) {
  // Each group is stored high byte first; groups past the text's end read 0.
  for (UINTN Group = 0; Group < 8; Group++) {
    UINT64 Value = ParseHex(Text);
    Dest[2 * Group] = static_cast<UINT8>(Value >> 8);
    Dest[2 * Group + 1] = static_cast<UINT8>(Value);
    Text = AfterSeparator(Text, u':');
  }
}

// A text shorter than the three letters reads as the letters it has: nothing past its NUL is read.
UINT32 ParseEisaId(const CHAR16* Text) {
  UINT32 Letters = 0;
  UINTN Index = 0;
  for (; Index < 3 && Text[Index] != 0; Index++) {
    // Each letter keeps its low five bits, first letter highest: "PNP0A03" packs P, N, P into
    // 0x4000 + 0x1C0 + 0x10 = 0x41D0.
    Letters |= static_cast<UINT32>(Text[Index] & 0x1F) << (10 - 5 * Index);
  }
  // The hex rest goes in the upper 16 bits: "0A03" adds 0x0A030000, giving 0x0A0341D0.
  return Letters + (static_cast<UINT32>(ParseHex(Text + Index)) << 16);
}
