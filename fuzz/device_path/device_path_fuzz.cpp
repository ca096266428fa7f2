// libFuzzer target: any text through TextToDevicePath and, node by node, TextToDeviceNode.
//
// The pool is malloc with a size kept per block, so the target checks, for every input:
//   - the path is valid and its size is exactly its allocation (one end node, at the end);
//   - each node's length field equals its allocation and the length its keyword and arguments
//     call for (worked out here independently of the builders); a node is missing only when that
//     length would not fit 16 bits;
//   - nothing the converter allocated is left once its result is freed.
// AddressSanitizer catches any write past a node.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/module_globals.h"
#include "common/pool.h"
#include "tool_disk_guard/device_path_text.h"

EFI_BOOT_SERVICES* BootServices;

namespace {

std::unordered_map<void*, size_t> gBlocks;

[[noreturn]] void Fail(const char* What, const std::u16string& Text) {
  std::fprintf(stderr, "device path fuzz: %s; text:", What);
  for (char16_t C : Text) {
    std::fprintf(stderr, C >= 0x20 && C < 0x7F ? "%c" : "\\u%04X", static_cast<unsigned>(C));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

EFI_STATUS EFIAPI PoolAllocate(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  gBlocks[*Buffer] = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PoolFree(VOID* Buffer) {
  if (gBlocks.erase(Buffer) != 1) {
    std::fprintf(stderr, "device path fuzz: FreePool of a pointer that is not pool memory\n");
    std::abort();
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES MakeServices() {
  EFI_BOOT_SERVICES Services = {};
  Services.AllocatePool = PoolAllocate;
  Services.FreePool = PoolFree;
  return Services;
}

// Where the argument at Index starts in the comma-separated Inside of a node's parentheses; npos
// past the last. Arguments are read as views, not copies: a long text can carry tens of
// thousands of them.
size_t ArgumentStart(std::u16string_view Inside, size_t Index) {
  size_t Start = 0;
  for (; Index > 0 && Start != std::u16string_view::npos; Index--) {
    const size_t Comma = Inside.find(u',', Start);
    Start = Comma == std::u16string_view::npos ? Comma : Comma + 1;
  }
  return Start;
}

// The argument at Index; empty past the last.
std::u16string_view Argument(std::u16string_view Inside, size_t Index) {
  const size_t Start = ArgumentStart(Inside, Index);
  if (Start == std::u16string_view::npos) {
    return {};
  }
  const size_t End = Inside.find(u',', Start);
  return Inside.substr(Start, End == std::u16string_view::npos ? End : End - Start);
}

// How many arguments from Index on are not empty, up to the first empty one.
size_t NonEmptyRun(std::u16string_view Inside, size_t Index) {
  size_t Count = 0;
  for (size_t Start = ArgumentStart(Inside, Index); Start != std::u16string_view::npos; Count++) {
    const size_t Comma = Inside.find(u',', Start);
    const size_t End = Comma == std::u16string_view::npos ? Inside.size() : Comma;
    if (End == Start) {
      break;
    }
    Start = Comma == std::u16string_view::npos ? Comma : Comma + 1;
  }
  return Count;
}

const std::map<std::u16string, size_t> kFixedLengths = {
    {u"Pci", 6},
    {u"PcCard", 5},
    {u"MemoryMapped", 24},
    {u"Ctrl", 8},
    {u"Acpi", 12},
    {u"PciRoot", 12},
    {u"PcieRoot", 12},
    {u"Floppy", 12},
    {u"Keyboard", 12},
    {u"Serial", 12},
    {u"ParallelPort", 12},
    {u"Ata", 8},
    {u"Scsi", 8},
    {u"Fibre", 24},
    {u"FibreEx", 24},
    {u"I1394", 16},
    {u"USB", 6},
    {u"I2O", 8},
    {u"Infiniband", 48},
    {u"VenPcAnsi", 20},
    {u"VenVt100", 20},
    {u"VenVt100Plus", 20},
    {u"VenUtf8", 20},
    {u"UartFlowCtrl", 24},
    {u"SAS", 44},
    {u"SasEx", 24},
    {u"NVMe", 16},
    {u"DebugPort", 21},
    {u"MAC", 37},
    {u"IPv4", 27},
    {u"IPv6", 60},
    {u"Uart", 19},
    {u"UsbClass", 11},
    {u"UsbAudio", 11},
    {u"UsbCDCControl", 11},
    {u"UsbHID", 11},
    {u"UsbImage", 11},
    {u"UsbPrinter", 11},
    {u"UsbMassStorage", 11},
    {u"UsbHub", 11},
    {u"UsbCDCData", 11},
    {u"UsbSmartCard", 11},
    {u"UsbVideo", 11},
    {u"UsbDiagnostic", 11},
    {u"UsbWireless", 11},
    {u"UsbDeviceFirmwareUpdate", 11},
    {u"UsbIrdaBridge", 11},
    {u"UsbTestAndMeasurement", 11},
    {u"Unit", 5},
    {u"Vlan", 6},
    {u"HD", 42},
    {u"CDROM", 24},
    {u"Media", 20},
    {u"Fv", 20},
    {u"FvFile", 20},
    {u"Offset", 24},
    {u"Sata", 10},
};

// The length a node text calls for.
size_t ExpectedLength(const std::u16string& NodeText) {
  const size_t FilePath = 6 + 2 * NodeText.size();
  const size_t Open = NodeText.find(u'(');
  if (Open == std::u16string::npos) {
    return FilePath;
  }
  const size_t Close = NodeText.find(u')', Open + 1);
  if (Close == std::u16string::npos) {
    return FilePath;
  }
  const std::u16string Keyword = NodeText.substr(0, Open);
  const std::u16string_view Inside =
      std::u16string_view(NodeText).substr(Open + 1, Close - Open - 1);
  auto Arg = [&](size_t I) { return Argument(Inside, I); };
  if (auto Fixed = kFixedLengths.find(Keyword); Fixed != kFixedLengths.end()) {
    return Fixed->second;
  }
  if (Keyword == u"Path") {
    return 4 + Arg(2).size() / 2;
  }
  for (const char16_t* Generic : {u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath", u"BbsPath"}) {
    if (Keyword == Generic) {
      return 4 + Arg(1).size() / 2;
    }
  }
  for (const char16_t* Vendor : {u"VenHw", u"VenMsg", u"VenMedia"}) {
    if (Keyword == Vendor) {
      return 20 + (Arg(1).size() + 1) / 2;
    }
  }
  if (Keyword == u"AcpiEx") {
    return 19 + Arg(3).size() + Arg(4).size() + Arg(5).size();
  }
  if (Keyword == u"AcpiExp") {
    return 19 + Arg(2).size();
  }
  if (Keyword == u"AcpiAdr") {
    return 4 + 4 * (1 + NonEmptyRun(Inside, 1));
  }
  if (Keyword == u"UsbWwid") {
    std::u16string_view Serial = Arg(3);
    if (Serial.size() >= 2 && Serial.front() == u'"' && Serial.back() == u'"') {
      Serial = Serial.substr(1, Serial.size() - 2);
    }
    return 10 + 2 * Serial.size();
  }
  if (Keyword == u"iSCSI") {
    return 19 + Arg(0).size();
  }
  if (Keyword == u"BBS") {
    return 9 + Arg(1).size();
  }
  return FilePath;
}

size_t NodeLengthOf(const uint8_t* Node) {
  return Node[2] | (static_cast<size_t>(Node[3]) << 8);
}

void CheckPath(const EFI_DEVICE_PATH_PROTOCOL* Path, const std::u16string& Text) {
  if (Path == nullptr) {
    Fail("no path", Text);
  }
  const size_t Size = gBlocks.at(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path));
  if (!PathIsValid(Path) || PathSize(Path) != Size) {
    Fail("path size differs from its allocation", Text);
  }
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Path);
  for (size_t At = 0; At < Size;) {
    const size_t Length = NodeLengthOf(Bytes + At);
    const bool End = Bytes[At] == 0x7F && Bytes[At + 1] == 0xFF;
    if (Length < 4 || At + Length > Size || End != (At + Length == Size)) {
      Fail("path nodes do not chain to one end node", Text);
    }
    At += Length;
  }
}

void CheckNodes(const std::u16string& Text) {
  std::u16string Copy = Text;
  CHAR16* Cursor = Copy.data();
  BOOLEAN InstanceEnd = FALSE;
  for (CHAR16* NodeText; (NodeText = NextNodeText(&Cursor, &InstanceEnd)) != nullptr;) {
    const std::u16string One = NodeText;
    const size_t Expected = ExpectedLength(One);
    EFI_DEVICE_PATH_PROTOCOL* Node = TextToDeviceNode(NodeText);
    if (Node == nullptr) {
      if (Expected <= 0xFFFF) {
        Fail("node missing", One);
      }
      continue;
    }
    const size_t Length = NodeLength(Node);
    if (Length != Expected || Length != gBlocks.at(Node)) {
      Fail("node length differs from its content", One);
    }
    FreePool(Node);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static EFI_BOOT_SERVICES Services = MakeServices();
  BootServices = &Services;
  // The first byte chooses how the rest becomes text. Bit 0: UCS-2 code units (least significant
  // first) rather than one character per byte. Bits 1-3 equal to 011 (one input in eight, as long
  // texts are slow): a long text, the last character repeated up to a length around which node
  // lengths stop fitting 16 bits (32752 + n characters for nodes of two bytes per character,
  // 65504 + n for one byte per character, by bit 4; n is 3 times the top three bits), then
  // parentheses left open are closed.
  const uint8_t Mode = Size > 0 ? Data[0] : 0;
  std::u16string Text;
  if ((Mode & 1) != 0) {
    for (size_t I = 1; I + 1 < Size; I += 2) {
      Text.push_back(static_cast<char16_t>(Data[I] | (Data[I + 1] << 8)));
    }
  } else {
    for (size_t I = 1; I < Size; I++) {
      Text.push_back(Data[I]);
    }
  }
  Text = Text.substr(0, Text.find(u'\0'));
  if ((Mode & 0x0E) == 0x06 && !Text.empty()) {
    const size_t Target = ((Mode & 0x10) != 0 ? 65504 : 32752) + 3 * (Mode >> 5);
    if (Text.size() < Target) {
      Text.append(Target - Text.size(), Text.back());
    }
    const auto Open = std::count(Text.begin(), Text.end(), u'(');
    const auto Closed = std::count(Text.begin(), Text.end(), u')');
    if (Open > Closed) {
      Text.append(static_cast<size_t>(Open - Closed), u')');
    }
  }

  EFI_DEVICE_PATH_PROTOCOL* Path = TextToDevicePath(Text.c_str());
  CheckPath(Path, Text);
  FreePool(Path);
  CheckNodes(Text);
  if (!gBlocks.empty()) {
    Fail("pool memory left after the conversion", Text);
  }
  return 0;
}
