// The node builders and the keyword table. Each builder takes its arguments in text order with
// NextParam (a missing argument is an empty text), starts from a zeroed node of NewNode, and
// returns none when it gets no node. Symbolic words are compared whole and case-sensitively.
#include "common/memory.h"
#include "common/pool.h"
#include "tool_disk_guard/device_path_nodes.h"

namespace {

// The UEFI device path header; every builder returns one of these with its bytes laid out after
// the four-byte header.
typedef EFI_DEVICE_PATH_PROTOCOL NODE;

// Subtypes.
constexpr UINT8 kHwPci = 1, kHwPcCard = 2, kHwMemoryMapped = 3, kHwVendor = 4, kHwController = 5;
constexpr UINT8 kAcpi = 1, kAcpiExtended = 2, kAcpiAdr = 3;
constexpr UINT8 kMsgAtapi = 1, kMsgScsi = 2, kMsgFibre = 3, kMsg1394 = 4, kMsgUsb = 5, kMsgI2O = 6,
                kMsgInfiniband = 9, kMsgVendor = 10, kMsgMac = 11, kMsgIPv4 = 12, kMsgIPv6 = 13,
                kMsgUart = 14, kMsgUsbClass = 15, kMsgUsbWwid = 16, kMsgUnit = 17, kMsgSata = 18,
                kMsgIscsi = 19, kMsgVlan = 20, kMsgFibreEx = 21, kMsgSasEx = 22, kMsgNvme = 23;
constexpr UINT8 kMediaHardDrive = 1, kMediaCdrom = 2, kMediaVendor = 3, kMediaProtocol = 5,
                kMediaFvFile = 6, kMediaFv = 7, kMediaOffset = 8;
constexpr UINT8 kBbs = 1;

constexpr UINTN kVendorDataOffset = 20; // header, then the 16-byte vendor GUID

// Fixed GUIDs written at offset 4 by BuildTerminal, BuildDebugPort, BuildUartFlowCtrl and
// BuildSas; none of them comes from the text.
constexpr EFI_GUID kPcAnsiGuid = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100Guid = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100PlusGuid = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID kUtf8Guid = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
constexpr EFI_GUID kDebugPortGuid = {
    0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
constexpr EFI_GUID kUartFlowControlGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
constexpr EFI_GUID kSasGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// ---------------------------------------------------------------------------------------------
// Field helpers
// ---------------------------------------------------------------------------------------------

VOID PutNumber(NODE* Node, UINTN Offset, const CHAR16* Text, UINTN Width) {
  // Width is in bytes, so a value wider than the field is cut to it by PutField.
  PutField(Node, Offset, ParseNumber(Text), Width);
}

// A 64-bit number stored most significant byte first.
VOID PutReversed64(NODE* Node, UINTN Offset, UINT64 Value) {
  PutField(Node, Offset, __builtin_bswap64(Value), 8);
}

VOID PutGuid(NODE* Node, UINTN Offset, const EFI_GUID& Guid) {
  // Copies the GUID in its in-memory layout, sixteen bytes starting at Offset.
  CopyMem(NodeBytes(Node) + Offset, &Guid, sizeof(EFI_GUID));
}

VOID PutGuidText(NODE* Node, UINTN Offset, const CHAR16* Text) {
  // Starts from a zero GUID, so whatever ParseGuid leaves unset is stored as zero.
  EFI_GUID Guid = {};
  ParseGuid(Text, &Guid);
  PutGuid(Node, Offset, Guid);
}

// The text's characters reduced to their low bytes, with a NUL; returns the bytes written.
UINTN PutAscii(NODE* Node, UINTN Offset, const CHAR16* Text) {
  // There is no bounds check: the caller must have sized the node for the text plus its NUL. An
  // empty text writes a single zero byte and returns 1.
  UINTN Index = 0;
  for (; Text[Index] != 0; Index++) {
    NodeBytes(Node)[Offset + Index] = static_cast<UINT8>(Text[Index]);
  }
  NodeBytes(Node)[Offset + Index] = 0;
  return Index + 1;
}

// Value of the first word in Words that equals Text, else ParseNumber of Text.
struct WORD_VALUE {
  const CHAR16* Word;
  UINT64 Value;
};
// Entries are tried in array order and the first whole, case-sensitive match wins. A text matching
// no word falls through to ParseNumber, so numbers stay accepted everywhere a word is.
template <UINTN N> UINT64 WordOrNumber(const CHAR16* Text, const WORD_VALUE (&Words)[N]) {
  for (const WORD_VALUE& Entry : Words) {
    if (TextEqual(Text, Entry.Word)) {
      return Entry.Value;
    }
  }
  return ParseNumber(Text);
}

// Network protocol words shared by IPv4 and IPv6.
constexpr WORD_VALUE kIpProtocols[] = {{u"UDP", 17}, {u"TCP", 6}};

// ---------------------------------------------------------------------------------------------
// Generic and vendor-defined nodes
// ---------------------------------------------------------------------------------------------

// Subtype, then data as hexadecimal digit pairs (an odd last digit is dropped).
NODE* GenericNode(UINT8 Type, CHAR16* Arguments) {
  // Only whole digit pairs count: "ABC" gives one data byte and a node of length 5. An empty data
  // text gives a four-byte header-only node.
  UINT8 SubType = static_cast<UINT8>(ParseNumber(NextParam(&Arguments)));
  CHAR16* Data = NextParam(&Arguments);
  UINTN DataLength = TextLength(Data) / 2;
  NODE* Node = NewNode(Type, SubType, 4 + DataLength);
  if (Node != nullptr) {
    HexToBytes(NodeBytes(Node) + 4, DataLength, Data);
  }
  return Node;
}

// The first argument is the node type; GenericNode then takes the subtype and data from what is
// left.
NODE* BuildPath(CHAR16* Arguments) {
  UINT8 Type = static_cast<UINT8>(ParseNumber(NextParam(&Arguments)));
  return GenericNode(Type, Arguments);
}

template <UINT8 Type> NODE* BuildGeneric(CHAR16* Arguments) {
  return GenericNode(Type, Arguments);
}

// Vendor GUID, then data as hexadecimal digits (an odd last digit fills a high nibble).
template <UINT8 Type, UINT8 SubType> NODE* BuildVendor(CHAR16* Arguments) {
  CHAR16* GuidText = NextParam(&Arguments);
  CHAR16* Data = NextParam(&Arguments);
  // Rounds up, unlike GenericNode: "ABC" gives two data bytes, so the node is 22 bytes long.
  UINTN DataLength = (TextLength(Data) + 1) / 2;
  NODE* Node = NewNode(Type, SubType, kVendorDataOffset + DataLength);
  if (Node != nullptr) {
    PutGuidText(Node, 4, GuidText);
    HexToBytes(NodeBytes(Node) + kVendorDataOffset, DataLength, Data);
  }
  return Node;
}

NODE* MessagingVendorNode(const EFI_GUID& Guid, UINTN Length) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgVendor, Length);
  if (Node != nullptr) {
    PutGuid(Node, 4, Guid);
  }
  return Node;
}

// The argument text is ignored; the node is the header and GUID only, 20 bytes.
template <const EFI_GUID& Guid> NODE* BuildTerminal(CHAR16*) {
  return MessagingVendorNode(Guid, kVendorDataOffset);
}

// One zero data byte after the GUID.
NODE* BuildDebugPort(CHAR16*) {
  return MessagingVendorNode(kDebugPortGuid, kVendorDataOffset + 1);
}

NODE* BuildUartFlowCtrl(CHAR16* Arguments) {
  NODE* Node = MessagingVendorNode(kUartFlowControlGuid, kVendorDataOffset + 4);
  if (Node != nullptr) {
    const CHAR16* Map = NextParam(&Arguments);
    // XonXoff gives 2 and Hardware gives 1; any other text, empty included, gives 0. The value is
    // stored as four bytes just after the GUID.
    UINT32 Value = TextEqual(Map, u"XonXoff") ? 2 : TextEqual(Map, u"Hardware") ? 1 : 0;
    PutField(Node, kVendorDataOffset, Value, 4);
  }
  return Node;
}

// The SAS device topology from the SASSATA, location, connect and drive bay texts.
UINT16 SasTopology(const CHAR16* SasSata, const CHAR16* Location, const CHAR16* Connect,
                   const CHAR16* DriveBay) {
  // NoTopology gives 0. A word other than SAS or SATA is taken as the raw topology number, and the
  // other three texts are not read.
  if (TextEqual(SasSata, u"NoTopology")) {
    return 0;
  }
  BOOLEAN Sata = TextEqual(SasSata, u"SATA");
  if (!Sata && !TextEqual(SasSata, u"SAS")) {
    return static_cast<UINT16>(ParseNumber(SasSata));
  }
  UINT16 Bay = static_cast<UINT16>(ParseNumber(DriveBay));
  // Bay 0 gives 0x0001. Otherwise the value is 0x0002 with bay minus one in the high byte, so bay
  // 3 gives 0x0202.
  UINT16 Info = Bay == 0 ? 0x0001 : static_cast<UINT16>(0x0002 + ((Bay - 1) << 8));
  if (Sata) {
    Info |= 0x0010;
  }
  // A numeric location keeps only bit 0 and a numeric connect only two bits, shifted to bits 5 and
  // 6 to 7. SATA, External, Expanded and bay 1 give 0x0002 | 0x10 | 0x20 | 0x40 = 0x0072.
  if (TextEqual(Location, u"External")) {
    Info |= 0x0020;
  } else if (!TextEqual(Location, u"Internal")) {
    Info |= static_cast<UINT16>((ParseNumber(Location) & 1) << 5);
  }
  if (TextEqual(Connect, u"Expanded")) {
    Info |= 0x0040;
  } else if (!TextEqual(Connect, u"Direct")) {
    Info |= static_cast<UINT16>((ParseNumber(Connect) & 3) << 6);
  }
  return Info;
}

// The arguments SAS and SasEx share, in text order.
struct SAS_ARGUMENTS {
  UINT64 Address;
  UINT64 Lun;
  UINT16 RelativeTargetPort;
  UINT16 Topology;
};

// Consumes exactly seven arguments and advances the caller's pointer past them. This is why
// BuildSas can read its reserved field as the eighth.
SAS_ARGUMENTS NextSasArguments(CHAR16** Arguments) {
  SAS_ARGUMENTS Sas = {};
  Sas.Address = ParseNumber64(NextParam(Arguments));
  Sas.Lun = ParseNumber64(NextParam(Arguments));
  Sas.RelativeTargetPort = static_cast<UINT16>(ParseNumber(NextParam(Arguments)));
  CHAR16* SasSata = NextParam(Arguments);
  CHAR16* Location = NextParam(Arguments);
  CHAR16* Connect = NextParam(Arguments);
  CHAR16* DriveBay = NextParam(Arguments);
  Sas.Topology = SasTopology(SasSata, Location, Connect, DriveBay);
  return Sas;
}

NODE* BuildSas(CHAR16* Arguments) {
  // A 44-byte messaging vendor node: GUID at 4, then reserved at 20, address at 24, LUN at 32,
  // topology at 40 and relative target port at 42.
  NODE* Node = MessagingVendorNode(kSasGuid, 44);
  if (Node != nullptr) {
    SAS_ARGUMENTS Sas = NextSasArguments(&Arguments);
    PutNumber(Node, 20, NextParam(&Arguments), 4); // reserved
    PutField(Node, 24, Sas.Address, 8);
    PutField(Node, 32, Sas.Lun, 8);
    PutField(Node, 40, Sas.Topology, 2);
    PutField(Node, 42, Sas.RelativeTargetPort, 2);
  }
  return Node;
}

NODE* BuildSasEx(CHAR16* Arguments) {
  // The 24-byte SasEx node stores address and LUN most significant byte first, unlike BuildSas.
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgSasEx, 24);
  if (Node != nullptr) {
    SAS_ARGUMENTS Sas = NextSasArguments(&Arguments);
    PutReversed64(Node, 4, Sas.Address);
    PutReversed64(Node, 12, Sas.Lun);
    PutField(Node, 20, Sas.Topology, 2);
    PutField(Node, 22, Sas.RelativeTargetPort, 2);
  }
  return Node;
}

// ---------------------------------------------------------------------------------------------
// ACPI nodes
// ---------------------------------------------------------------------------------------------

NODE* AcpiNode(UINT32 Hid, UINT32 Uid) {
  // Twelve bytes: HID at 4, UID at 8.
  NODE* Node = NewNode(ACPI_DEVICE_PATH, kAcpi, 12);
  if (Node != nullptr) {
    PutField(Node, 4, Hid, 4);
    PutField(Node, 8, Uid, 4);
  }
  return Node;
}

NODE* BuildAcpi(CHAR16* Arguments) {
  UINT32 Hid = ParseEisaId(NextParam(&Arguments));
  UINT32 Uid = static_cast<UINT32>(ParseNumber(NextParam(&Arguments)));
  return AcpiNode(Hid, Uid);
}

// A PNP device of the given EISA ID: the argument is its UID.
template <UINT32 Hid> NODE* BuildPnpDevice(CHAR16* Arguments) {
  // The HID comes from the template argument, so PciRoot(1) gives that table entry's HID with UID
  // 1.
  return AcpiNode(Hid, static_cast<UINT32>(ParseNumber(NextParam(&Arguments))));
}

// The expanded ACPI node: numbers, then the HID, UID and CID strings each with its NUL.
NODE* AcpiExtendedNode(const CHAR16* HidText, const CHAR16* CidText, UINT32 Uid,
                       const CHAR16* HidString, const CHAR16* UidString, const CHAR16* CidString) {
  // 19 is the 4-byte header, 12 bytes of HID, UID and CID numbers, and three NULs. HID string "AB"
  // with empty UID and CID strings gives 21.
  UINTN Length = 19 + TextLength(HidString) + TextLength(UidString) + TextLength(CidString);
  NODE* Node = NewNode(ACPI_DEVICE_PATH, kAcpiExtended, Length);
  if (Node != nullptr) {
    PutField(Node, 4, ParseEisaId(HidText), 4);
    PutField(Node, 8, Uid, 4);
    PutField(Node, 12, ParseEisaId(CidText), 4);
    UINTN Offset = 16;
    Offset += PutAscii(Node, Offset, HidString);
    Offset += PutAscii(Node, Offset, UidString);
    PutAscii(Node, Offset, CidString);
  }
  return Node;
}

// The text gives HID string, CID string, UID string, but the node stores HID, UID, CID. The call
// reorders them to match.
NODE* BuildAcpiEx(CHAR16* Arguments) {
  CHAR16* Hid = NextParam(&Arguments);
  CHAR16* Cid = NextParam(&Arguments);
  UINT32 Uid = static_cast<UINT32>(ParseNumber(NextParam(&Arguments)));
  CHAR16* HidString = NextParam(&Arguments);
  CHAR16* CidString = NextParam(&Arguments);
  CHAR16* UidString = NextParam(&Arguments);
  return AcpiExtendedNode(Hid, Cid, Uid, HidString, UidString, CidString);
}

// UID number 0 and empty HID and CID strings, so the length is 19 plus the UID string's length.
NODE* BuildAcpiExp(CHAR16* Arguments) {
  CHAR16* Hid = NextParam(&Arguments);
  CHAR16* Cid = NextParam(&Arguments);
  CHAR16* UidString = NextParam(&Arguments);
  return AcpiExtendedNode(Hid, Cid, 0, u"", UidString, u"");
}

// One or more 32-bit ADR values, taken until an empty argument. A list too long for the node's
// 16-bit length gives no node rather than one with a wrong length.
NODE* BuildAcpiAdr(CHAR16* Arguments) {
  // The first ADR is stored even when its argument is empty. The loop then stops at the first
  // empty argument.
  UINTN Length = 8;
  NODE* Node = NewNode(ACPI_DEVICE_PATH, kAcpiAdr, Length);
  if (Node == nullptr) {
    return nullptr;
  }
  PutNumber(Node, 4, NextParam(&Arguments), 4);
  for (CHAR16* Value = NextParam(&Arguments); *Value != 0; Value = NextParam(&Arguments)) {
    // The node grows by four bytes at a time. Growth past the 16-bit length limit, or a failed
    // reallocation, frees the node built so far.
    NODE* Grown = Length + 4 > 0xFFFF
                      ? nullptr
                      : static_cast<NODE*>(ReallocatePool(Length, Length + 4, Node));
    if (Grown == nullptr) {
      FreePool(Node);
      return nullptr;
    }
    Node = Grown;
    PutNumber(Node, Length, Value, 4);
    Length += 4;
    // The length field at offset 2 is rewritten after each value, so it always matches the bytes
    // written.
    PutField(Node, 2, Length, 2);
  }
  return Node;
}

// ---------------------------------------------------------------------------------------------
// Fixed-layout nodes
// ---------------------------------------------------------------------------------------------

// Field of a node whose arguments are numbers stored in text order.
struct NUMBER_FIELD {
  UINT8 Offset;
  UINT8 Width; // bytes
};

// A node of numbers only: argument N goes to Fields[N].
template <UINTN N>
NODE* NumbersNode(UINT8 Type, UINT8 SubType, UINTN Length, CHAR16* Arguments,
                  const NUMBER_FIELD (&Fields)[N]) {
  NODE* Node = NewNode(Type, SubType, Length);
  if (Node != nullptr) {
    for (const NUMBER_FIELD& Field : Fields) {
      PutNumber(Node, Field.Offset, NextParam(&Arguments), Field.Width);
    }
  }
  return Node;
}

// Device first, stored in the second byte.
NODE* BuildPci(CHAR16* Arguments) {
  return NumbersNode(HARDWARE_DEVICE_PATH, kHwPci, 6, Arguments, {{5, 1}, {4, 1}});
}
NODE* BuildPcCard(CHAR16* Arguments) {
  return NumbersNode(HARDWARE_DEVICE_PATH, kHwPcCard, 5, Arguments, {{4, 1}});
}
NODE* BuildMemoryMapped(CHAR16* Arguments) {
  // A 4-byte memory type at 4, then two 8-byte addresses at 8 and 16.
  return NumbersNode(HARDWARE_DEVICE_PATH, kHwMemoryMapped, 24, Arguments,
                     {{4, 4}, {8, 8}, {16, 8}});
}
NODE* BuildCtrl(CHAR16* Arguments) {
  return NumbersNode(HARDWARE_DEVICE_PATH, kHwController, 8, Arguments, {{4, 4}});
}
NODE* BuildScsi(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgScsi, 8, Arguments, {{4, 2}, {6, 2}});
}
NODE* BuildFibre(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgFibre, 24, Arguments, {{8, 8}, {16, 8}});
}
NODE* BuildUsb(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgUsb, 6, Arguments, {{4, 1}, {5, 1}});
}
NODE* BuildI2O(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgI2O, 8, Arguments, {{4, 4}});
}
NODE* BuildUnit(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgUnit, 5, Arguments, {{4, 1}});
}
NODE* BuildSata(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgSata, 10, Arguments, {{4, 2}, {6, 2}, {8, 2}});
}
NODE* BuildVlan(CHAR16* Arguments) {
  return NumbersNode(MESSAGING_DEVICE_PATH, kMsgVlan, 6, Arguments, {{4, 2}});
}
NODE* BuildCdrom(CHAR16* Arguments) {
  return NumbersNode(MEDIA_DEVICE_PATH, kMediaCdrom, 24, Arguments, {{4, 4}, {8, 8}, {16, 8}});
}
NODE* BuildOffset(CHAR16* Arguments) {
  return NumbersNode(MEDIA_DEVICE_PATH, kMediaOffset, 24, Arguments, {{8, 8}, {16, 8}});
}

NODE* BuildFibreEx(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgFibreEx, 24);
  if (Node != nullptr) {
    // Bytes 4 to 7 stay zero. The two 64-bit values go to 8 and 16 byte-reversed, so
    // 0x0102030405060708 is stored as 01 02 03 04 05 06 07 08.
    PutReversed64(Node, 8, ParseNumber64(NextParam(&Arguments)));
    PutReversed64(Node, 16, ParseNumber64(NextParam(&Arguments)));
  }
  return Node;
}

NODE* Build1394(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsg1394, 16);
  if (Node != nullptr) {
    // Parsed with ParseHex rather than ParseNumber, so the text is read as hexadecimal digits.
    PutField(Node, 8, ParseHex(NextParam(&Arguments)), 8);
  }
  return Node;
}

NODE* BuildInfiniband(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgInfiniband, 48);
  if (Node != nullptr) {
    // Offsets 4, 8, 24, 32 and 40 in argument order; only the second argument is a GUID.
    PutNumber(Node, 4, NextParam(&Arguments), 4);
    PutGuidText(Node, 8, NextParam(&Arguments));
    PutNumber(Node, 24, NextParam(&Arguments), 8);
    PutNumber(Node, 32, NextParam(&Arguments), 8);
    PutNumber(Node, 40, NextParam(&Arguments), 8);
  }
  return Node;
}

// Namespace ID, then the EUI-64 as eight '-'-joined hexadecimal bytes, the first stored last.
NODE* BuildNvme(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgNvme, 16);
  if (Node != nullptr) {
    PutNumber(Node, 4, NextParam(&Arguments), 4);
    const CHAR16* Eui = NextParam(&Arguments);
    for (UINTN Index = 0; Index < 8; Index++) {
      // The first pair goes to byte 15 and the eighth to byte 8, so "01-02-03-04-05-06-07-08" is
      // stored as 08 07 06 05 04 03 02 01.
      NodeBytes(Node)[15 - Index] = static_cast<UINT8>(ParseHex(Eui));
      Eui = AfterSeparator(Eui, u'-');
    }
  }
  return Node;
}

NODE* BuildMac(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgMac, 37);
  if (Node != nullptr) {
    // The address fills a 32-byte field at 4, and the interface type is one byte at 36.
    HexToBytes(NodeBytes(Node) + 4, 32, NextParam(&Arguments));
    PutNumber(Node, 36, NextParam(&Arguments), 1);
  }
  return Node;
}

// Interface, vendor and product, then the serial number as UCS-2 without a terminator (one pair
// of enclosing double quotes dropped).
NODE* BuildUsbWwid(CHAR16* Arguments) {
  // Arguments are taken as vendor, product, interface and serial, but stored as interface at 4,
  // vendor at 6 and product at 8.
  CHAR16* Vendor = NextParam(&Arguments);
  CHAR16* Product = NextParam(&Arguments);
  CHAR16* Interface = NextParam(&Arguments);
  CHAR16* Serial = NextParam(&Arguments);
  UINTN Characters = TextLength(Serial);
  // Quotes are dropped only when both ends carry one. "\"AB\"" leaves two characters and a 14-byte
  // node; a lone quote is kept.
  if (Characters >= 2 && Serial[0] == u'"' && Serial[Characters - 1] == u'"') {
    Serial++;
    Characters -= 2;
  }
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgUsbWwid, 10 + 2 * Characters);
  if (Node != nullptr) {
    PutNumber(Node, 4, Interface, 2);
    PutNumber(Node, 6, Vendor, 2);
    PutNumber(Node, 8, Product, 2);
    // Each UCS-2 character is two bytes, so the node holds exactly the serial's characters with no
    // terminator.
    CopyMem(NodeBytes(Node) + 10, Serial, 2 * Characters);
  }
  return Node;
}

// The header and one GUID, 20 bytes, for the Media, Fv and FvFile keywords.
template <UINT8 SubType> NODE* BuildMediaGuid(CHAR16* Arguments) {
  NODE* Node = NewNode(MEDIA_DEVICE_PATH, SubType, 20);
  if (Node != nullptr) {
    PutGuidText(Node, 4, NextParam(&Arguments));
  }
  return Node;
}

// ---------------------------------------------------------------------------------------------
// USB class nodes
// ---------------------------------------------------------------------------------------------

constexpr INT16 kFromArgument = -1;

// Vendor, product, then the class and subclass where they are arguments, then the protocol.
template <INT16 Class, INT16 SubClass> NODE* BuildUsbClass(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgUsbClass, 11);
  if (Node != nullptr) {
    PutNumber(Node, 4, NextParam(&Arguments), 2);
    PutNumber(Node, 6, NextParam(&Arguments), 2);
    // A fixed class consumes no argument, so the next argument read is the subclass or protocol.
    // UsbClass takes five arguments, UsbHID four and UsbDeviceFirmwareUpdate three.
    PutField(Node, 8,
             Class == kFromArgument ? ParseNumber(NextParam(&Arguments))
                                    : static_cast<UINT64>(Class),
             1);
    PutField(Node, 9,
             SubClass == kFromArgument ? ParseNumber(NextParam(&Arguments))
                                       : static_cast<UINT64>(SubClass),
             1);
    PutNumber(Node, 10, NextParam(&Arguments), 1);
  }
  return Node;
}

// ---------------------------------------------------------------------------------------------
// Nodes with symbolic arguments
// ---------------------------------------------------------------------------------------------

NODE* BuildAta(CHAR16* Arguments) {
  // Primary and Secondary, Master and Slave map to 0 and 1; numbers are taken as they are.
  static constexpr WORD_VALUE kChannels[] = {{u"Primary", 0}, {u"Secondary", 1}};
  static constexpr WORD_VALUE kDrives[] = {{u"Master", 0}, {u"Slave", 1}};
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgAtapi, 8);
  if (Node != nullptr) {
    PutField(Node, 4, WordOrNumber(NextParam(&Arguments), kChannels), 1);
    PutField(Node, 5, WordOrNumber(NextParam(&Arguments), kDrives), 1);
    PutNumber(Node, 6, NextParam(&Arguments), 2);
  }
  return Node;
}

// Only the first character is compared, so "Even" gives 2 and "None" gives 1. An empty text
// matches no letter and goes to ParseNumber.
UINT8 UartParity(const CHAR16* Text) {
  static constexpr CHAR16 kLetters[] = u"DNEOMS";
  for (UINTN Index = 0; kLetters[Index] != 0; Index++) {
    if (Text[0] == kLetters[Index]) {
      return static_cast<UINT8>(Index);
    }
  }
  return static_cast<UINT8>(ParseNumber(Text));
}

NODE* BuildUart(CHAR16* Arguments) {
  static constexpr WORD_VALUE kBaud[] = {{u"DEFAULT", 115200}};
  static constexpr WORD_VALUE kDataBits[] = {{u"DEFAULT", 8}};
  // Whole-text matches: "1.5" gives 2 and "D" gives 0.
  static constexpr WORD_VALUE kStopBits[] = {{u"D", 0}, {u"1", 1}, {u"1.5", 2}, {u"2", 3}};
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgUart, 19);
  if (Node != nullptr) {
    // Bytes 4 to 7 stay zero; baud is eight bytes at 8, then data bits, parity and stop bits one
    // byte each.
    PutField(Node, 8, WordOrNumber(NextParam(&Arguments), kBaud), 8);
    PutField(Node, 16, WordOrNumber(NextParam(&Arguments), kDataBits), 1);
    PutField(Node, 17, UartParity(NextParam(&Arguments)), 1);
    PutField(Node, 18, WordOrNumber(NextParam(&Arguments), kStopBits), 1);
  }
  return Node;
}

NODE* BuildIPv4(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgIPv4, 27);
  if (Node == nullptr) {
    return nullptr;
  }
  // Remote address to 8 and local address to 4, although the text gives remote first. Bytes 12 to
  // 15 stay zero.
  ParseIPv4(NextParam(&Arguments), NodeBytes(Node) + 8);
  PutField(Node, 16, WordOrNumber(NextParam(&Arguments), kIpProtocols), 2);
  // Any text other than Static, empty included, gives 0.
  PutField(Node, 18, TextEqual(NextParam(&Arguments), u"Static") ? 1 : 0, 1);
  ParseIPv4(NextParam(&Arguments), NodeBytes(Node) + 4);
  CHAR16* Gateway = NextParam(&Arguments);
  CHAR16* SubnetMask = NextParam(&Arguments);
  // Gateway and mask are written only when both are present. Otherwise bytes 19 to 26 stay zero.
  if (*Gateway != 0 && *SubnetMask != 0) {
    ParseIPv4(Gateway, NodeBytes(Node) + 19);
    ParseIPv4(SubnetMask, NodeBytes(Node) + 23);
  }
  return Node;
}

NODE* BuildIPv6(CHAR16* Arguments) {
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgIPv6, 60);
  if (Node == nullptr) {
    return nullptr;
  }
  ParseIPv6(NextParam(&Arguments), NodeBytes(Node) + 20);
  PutField(Node, 40, WordOrNumber(NextParam(&Arguments), kIpProtocols), 2);
  const CHAR16* Origin = NextParam(&Arguments);
  // Static gives 0, StatelessAutoConfigure gives 1, and every other text gives 2.
  UINT8 OriginValue = TextEqual(Origin, u"Static")                   ? 0
                      : TextEqual(Origin, u"StatelessAutoConfigure") ? 1
                                                                     : 2;
  PutField(Node, 42, OriginValue, 1);
  ParseIPv6(NextParam(&Arguments), NodeBytes(Node) + 4);
  CHAR16* PrefixLength = NextParam(&Arguments);
  CHAR16* Gateway = NextParam(&Arguments);
  // Prefix length and gateway are written only together. Otherwise offsets 43 to 59 stay zero.
  if (*PrefixLength != 0 && *Gateway != 0) {
    ParseIPv6(Gateway, NodeBytes(Node) + 44);
    PutNumber(Node, 43, PrefixLength, 1);
  }
  return Node;
}

// The protocol text compared with "TCP": 0 when equal, else the first difference.
UINT16 IscsiNetworkProtocol(const CHAR16* Text) {
  const CHAR16* Tcp = u"TCP";
  // Stops at the text's end or its first mismatch. "UDP" gives 'U' minus 'T' = 1.
  while (*Text != 0 && *Text == *Tcp) {
    Text++;
    Tcp++;
  }
  return static_cast<UINT16>(*Text - *Tcp);
}

NODE* BuildIscsi(CHAR16* Arguments) {
  CHAR16* TargetName = NextParam(&Arguments);
  CHAR16* PortalGroup = NextParam(&Arguments);
  CHAR16* Lun = NextParam(&Arguments);
  CHAR16* HeaderDigest = NextParam(&Arguments);
  CHAR16* DataDigest = NextParam(&Arguments);
  CHAR16* Authentication = NextParam(&Arguments);
  CHAR16* Protocol = NextParam(&Arguments);
  // 18 fixed bytes plus the target name and its NUL.
  NODE* Node = NewNode(MESSAGING_DEVICE_PATH, kMsgIscsi, 19 + TextLength(TargetName));
  if (Node == nullptr) {
    return nullptr;
  }
  // Digest words other than CRC32C add nothing. So does any authentication other than None or
  // CHAP_UNI.
  UINT16 Options = 0;
  if (TextEqual(HeaderDigest, u"CRC32C")) {
    Options |= 0x0002;
  }
  if (TextEqual(DataDigest, u"CRC32C")) {
    Options |= 0x0008;
  }
  if (TextEqual(Authentication, u"None")) {
    Options |= 0x0800;
  } else if (TextEqual(Authentication, u"CHAP_UNI")) {
    Options |= 0x1000;
  }
  PutField(Node, 4, IscsiNetworkProtocol(Protocol), 2);
  PutField(Node, 6, Options, 2);
  PutNumber(Node, 8, Lun, 8);
  PutNumber(Node, 16, PortalGroup, 2);
  PutAscii(Node, 18, TargetName);
  return Node;
}

// Partition, type, signature, start, size.
NODE* BuildHd(CHAR16* Arguments) {
  CHAR16* Partition = NextParam(&Arguments);
  CHAR16* Type = NextParam(&Arguments);
  CHAR16* Signature = NextParam(&Arguments);
  CHAR16* Start = NextParam(&Arguments);
  CHAR16* Size = NextParam(&Arguments);
  // 42 bytes: partition 4, start 8, size 16, a 16-byte signature at 24, then format at 40 and
  // signature type at 41.
  NODE* Node = NewNode(MEDIA_DEVICE_PATH, kMediaHardDrive, 42);
  if (Node == nullptr) {
    return nullptr;
  }
  PutNumber(Node, 4, Partition, 4);
  PutNumber(Node, 8, Start, 8);
  PutNumber(Node, 16, Size, 8);
  // MBR stores a 4-byte signature, and GPT a GUID. A numeric type sets only the signature type
  // byte, leaving format and signature zero.
  if (TextEqual(Type, u"MBR")) {
    PutField(Node, 40, 1, 1);
    PutField(Node, 41, 1, 1);
    PutNumber(Node, 24, Signature, 4);
  } else if (TextEqual(Type, u"GPT")) {
    PutField(Node, 40, 2, 1);
    PutField(Node, 41, 2, 1);
    PutGuidText(Node, 24, Signature);
  } else {
    PutNumber(Node, 41, Type, 1);
  }
  return Node;
}

NODE* BuildBbs(CHAR16* Arguments) {
  static constexpr WORD_VALUE kDeviceTypes[] = {{u"Floppy", 1}, {u"HD", 2},  {u"CDROM", 3},
                                                {u"PCMCIA", 4}, {u"USB", 5}, {u"Network", 6}};
  CHAR16* Type = NextParam(&Arguments);
  CHAR16* Description = NextParam(&Arguments);
  CHAR16* Flags = NextParam(&Arguments);
  // Eight fixed bytes plus the description and its NUL.
  NODE* Node = NewNode(BBS_DEVICE_PATH, kBbs, 9 + TextLength(Description));
  if (Node != nullptr) {
    PutField(Node, 4, WordOrNumber(Type, kDeviceTypes), 2);
    PutNumber(Node, 6, Flags, 2);
    PutAscii(Node, 8, Description);
  }
  return Node;
}

} // namespace

// The keywords in the order they are tried.
const DEVICE_PATH_KEYWORD gDevicePathKeywords[] = {
    {u"Path", BuildPath},
    {u"HardwarePath", BuildGeneric<HARDWARE_DEVICE_PATH>},
    {u"Pci", BuildPci},
    {u"PcCard", BuildPcCard},
    {u"MemoryMapped", BuildMemoryMapped},
    {u"VenHw", BuildVendor<HARDWARE_DEVICE_PATH, kHwVendor>},
    {u"Ctrl", BuildCtrl},
    {u"AcpiPath", BuildGeneric<ACPI_DEVICE_PATH>},
    {u"Acpi", BuildAcpi},
    {u"PciRoot", BuildPnpDevice<0x0A0341D0>},
    {u"PcieRoot", BuildPnpDevice<0x0A0841D0>},
    {u"Floppy", BuildPnpDevice<0x060441D0>},
    {u"Keyboard", BuildPnpDevice<0x030141D0>},
    {u"Serial", BuildPnpDevice<0x050141D0>},
    {u"ParallelPort", BuildPnpDevice<0x040141D0>},
    {u"AcpiEx", BuildAcpiEx},
    {u"AcpiExp", BuildAcpiExp},
    {u"AcpiAdr", BuildAcpiAdr},
    {u"Msg", BuildGeneric<MESSAGING_DEVICE_PATH>},
    {u"Ata", BuildAta},
    {u"Scsi", BuildScsi},
    {u"Fibre", BuildFibre},
    {u"FibreEx", BuildFibreEx},
    {u"I1394", Build1394},
    {u"USB", BuildUsb},
    {u"I2O", BuildI2O},
    {u"Infiniband", BuildInfiniband},
    {u"VenMsg", BuildVendor<MESSAGING_DEVICE_PATH, kMsgVendor>},
    {u"VenPcAnsi", BuildTerminal<kPcAnsiGuid>},
    {u"VenVt100", BuildTerminal<kVt100Guid>},
    {u"VenVt100Plus", BuildTerminal<kVt100PlusGuid>},
    {u"VenUtf8", BuildTerminal<kUtf8Guid>},
    {u"UartFlowCtrl", BuildUartFlowCtrl},
    {u"SAS", BuildSas},
    {u"SasEx", BuildSasEx},
    {u"NVMe", BuildNvme},
    {u"DebugPort", BuildDebugPort},
    {u"MAC", BuildMac},
    {u"IPv4", BuildIPv4},
    {u"IPv6", BuildIPv6},
    {u"Uart", BuildUart},
    {u"UsbClass", BuildUsbClass<kFromArgument, kFromArgument>},
    {u"UsbAudio", BuildUsbClass<0x01, kFromArgument>},
    {u"UsbCDCControl", BuildUsbClass<0x02, kFromArgument>},
    {u"UsbHID", BuildUsbClass<0x03, kFromArgument>},
    {u"UsbImage", BuildUsbClass<0x06, kFromArgument>},
    {u"UsbPrinter", BuildUsbClass<0x07, kFromArgument>},
    {u"UsbMassStorage", BuildUsbClass<0x08, kFromArgument>},
    {u"UsbHub", BuildUsbClass<0x09, kFromArgument>},
    {u"UsbCDCData", BuildUsbClass<0x0A, kFromArgument>},
    {u"UsbSmartCard", BuildUsbClass<0x0B, kFromArgument>},
    {u"UsbVideo", BuildUsbClass<0x0E, kFromArgument>},
    {u"UsbDiagnostic", BuildUsbClass<0xDC, kFromArgument>},
    {u"UsbWireless", BuildUsbClass<0xE0, kFromArgument>},
    {u"UsbDeviceFirmwareUpdate", BuildUsbClass<0xFE, 0x01>},
    {u"UsbIrdaBridge", BuildUsbClass<0xFE, 0x02>},
    {u"UsbTestAndMeasurement", BuildUsbClass<0xFE, 0x03>},
    {u"UsbWwid", BuildUsbWwid},
    {u"Unit", BuildUnit},
    {u"iSCSI", BuildIscsi},
    {u"Vlan", BuildVlan},
    {u"MediaPath", BuildGeneric<MEDIA_DEVICE_PATH>},
    {u"HD", BuildHd},
    {u"CDROM", BuildCdrom},
    {u"VenMedia", BuildVendor<MEDIA_DEVICE_PATH, kMediaVendor>},
    {u"Media", BuildMediaGuid<kMediaProtocol>},
    {u"Fv", BuildMediaGuid<kMediaFv>},
    {u"FvFile", BuildMediaGuid<kMediaFvFile>},
    {u"Offset", BuildOffset},
    {u"BbsPath", BuildGeneric<BBS_DEVICE_PATH>},
    {u"BBS", BuildBbs},
    {u"Sata", BuildSata},
    {nullptr, nullptr},
};
// The count is checked at compile time, so adding or removing a keyword means changing 72 too. The
// closing null entry is counted separately.
static_assert(sizeof(gDevicePathKeywords) / sizeof(gDevicePathKeywords[0]) == 72 + 1,
              "72 keywords and the closing entry");
