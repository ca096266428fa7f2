// Our binary device paths formatted back to text by libefivar, compared in a canonical form.
#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

#include "tests/device_path/converter_fixture.h"
#include "tests/device_path/peer_format.h"

namespace device_path_test {
namespace {

// A row of the round-trip table. With Peer null, libefivar's text must equal Text itself once both
// are made canonical; a row that sets Peer must set Reason too, which the test asserts before
// using the row.
struct PeerCase {
  const char16_t* Text;
  const char* Peer = nullptr;   // libefivar's text when it differs from ours
  const char* Reason = nullptr; // why it differs
};

// Marks a row where libefivar must give no text at all. The test compares a row's Peer with this
// pointer, not with its characters, so a row opts in by naming this constant, and its text never
// reaches Canonical.
constexpr const char* kNoAnswer = "";

// One row per keyword libefivar formats (and the tool-disk path); where libefivar's text differs
// in more than case and radix, its text and the reason.
const PeerCase kCases[] = {
    {u"Path(1,1,001D)", "Pci(0x1d,0x0)", "a generic node of type 1 subtype 1 is a PCI node"},
    {u"HardwarePath(9,AABB)"},
    {u"Pci(0x1D,0x2)"},
    {u"PcCard(0x3)"},
    {u"MemoryMapped(0xB,0x1000,0x1FFF)"},
    {u"VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D,0102AB)"},
    {u"VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {u"Ctrl(0x5)"},
    {u"AcpiPath(9,AABB)", "AcpiPath(9,aa)",
     "libefivar prints one data byte fewer for an unknown ACPI subtype"},
    {u"Acpi(PNP0501,0x3)", "Serial(0x3)", "libefivar names known PNP IDs"},
    {u"Acpi(PNP0A03,0)", "PciRoot(0x0)", "libefivar names known PNP IDs"},
    {u"Acpi(PNP0C09,0x3)", "Acpi(0x0c0941d0,0x3)",
     "libefivar prints an unnamed EISA ID as its compressed number"},
    {u"PciRoot(0x1)"},
    {u"PcieRoot(0x2)"},
    {u"Floppy(0x1)"},
    {u"Keyboard(0x0)"},
    {u"Serial(0x1)"},
    {u"ParallelPort(0x0)", "Acpi(0x040141d0,0x0)",
     "libefivar has no name for PNP0401 and prints the compressed number"},
    {u"AcpiEx(PNP0C09,PNP0A08,0x4,HIDS,CIDS,UIDS)", "AcpiEx(HIDS,CIDS,UIDS)",
     "libefivar prints only the strings when they are present (stored HID, UID, CID; printed HID, "
     "CID, UID)"},
    {u"AcpiEx(PNP0A03,PNP0A08,0x4,HIDS,CIDS,UIDS)", "PciRoot(UIDS)",
     "libefivar prints a PCI root HID as PciRoot with the UID string"},
    {u"AcpiExp(PNP0C09,PNP0A08,UID7)", "AcpiEx(,,UID7)",
     "libefivar prints AcpiExp as AcpiEx with the strings only"},
    {u"AcpiExp(PNP0A03,PNP0A08,UID7)", "PciRoot(UID7)",
     "libefivar prints a PCI root HID as PciRoot with the UID string"},
    {u"AcpiAdr(0x80010100)"},
    {u"AcpiAdr(0x80010100,0x80010200)"},
    {u"Msg(99,AABB)"},
    {u"Ata(Primary,Slave,0x0)", "Ata(0,1,0)", "libefivar prints the channel and drive as numbers"},
    {u"Ata(Secondary,Master,0x2)", "Ata(1,0,2)",
     "libefivar prints the channel and drive as numbers"},
    {u"Scsi(0x1,0x2)"},
    {u"Fibre(0x1122334455667788,0x2)", "Fibre(1122334455667788,2)",
     "libefivar prints the WWN in hexadecimal without a prefix"},
    {u"FibreEx(0x1122334455667788,0x2)", "Fibre(1122334455667788,2)",
     "libefivar prints FibreEx as Fibre; the WWN bytes are stored most significant first and read "
     "back in order"},
    {u"I1394(1122334455667788)", "I1394(0x1122334455667788)",
     "the GUID argument is hexadecimal without a prefix"},
    {u"USB(0x2,0x0)"},
    {u"I2O(0x7)"},
    {u"Infiniband(0x1,E0C14753-F9BE-11D2-9A0C-0090273FC14D,0x2,0x3,0x4)",
     "Infiniband(00000001,4dc13f2790000c9a11d2f9bee0c14753,2,3,4)",
     "libefivar prints the flags in hexadecimal and the port GID as one 128-bit number"},
    {u"VenMsg(12345678-9ABC-DEF0-1234-56789ABCDEF0,AB)"},
    {u"VenPcAnsi()"},
    {u"VenVt100()"},
    {u"VenVt100Plus()"},
    {u"VenUtf8()"},
    {u"UartFlowCtrl(XonXoff)", "UartFlowControl(XonXoff)",
     "libefivar calls the keyword UartFlowControl"},
    {u"UartFlowCtrl(Hardware)", "UartFlowControl(Hardware)",
     "libefivar calls the keyword UartFlowControl"},
    {u"SAS(0x5000C50012345678,0x0,0x1,SAS,Internal,Direct,0x1,0x0)",
     "SAS(5000c50012345678,0,1,SAS,Internal,Direct,1)",
     "libefivar prints the address in hexadecimal without a prefix and no reserved field"},
    {u"SAS(0x5000C50012345678,0x0,0x1,SATA,Internal,Direct,0x0,0x0)",
     "SAS(5000c50012345678,0,1,NoTopology)",
     "libefivar prints a SAS/SATA topology without a drive bay (low nibble 1) as NoTopology, and "
     "the address in hexadecimal without a prefix"},
    {u"SAS(0x5000C50012345678,0x0,0x1,SAS,Internal,Direct,0x0,0x0)",
     "SAS(5000c50012345678,0,1,NoTopology)",
     "libefivar prints a SAS/SATA topology without a drive bay (low nibble 1) as NoTopology, and "
     "the address in hexadecimal without a prefix"},
    {u"SAS(0x5000C50012345678,0x0,0x1,SATA,External,Expanded,0x3,0x0)",
     "SAS(5000c50012345678,0,1,SATA,External,Expanded,3)",
     "libefivar prints the address in hexadecimal without a prefix and no reserved field"},
    {u"SAS(0x5000C50012345678,0x0,0x1,NoTopology,0,0,0,0x0)",
     "SAS(5000c50012345678,0,1,NoTopology)",
     "libefivar prints the address in hexadecimal without a prefix and no reserved field"},
    {u"SasEx(0x5000C50012345678,0x0,0x1,SAS,Internal,Direct,0x0)", "S",
     "libefivar prints only \"S\" for any SasEx node"},
    {u"NVMe(0x1,00-11-22-33-44-55-66-77)", "NVMe(0x1,77-66-55-44-33-22-11-00)",
     "the first EUI-64 byte of the text is stored last; libefivar prints the bytes in storage "
     "order"},
    {u"DebugPort()", "DebugPort(00)",
     "the node carries one zero data byte after the GUID, which libefivar prints"},
    {u"MAC(001122334455,0x1)"},
    {u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,,)", "IPv4(192.168.0.2192.168.0.1,6,1)",
     "libefivar prints local then remote address with no separator, the protocol (in hexadecimal) "
     "and the static flag only"},
    {u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)",
     "IPv4(192.168.0.2192.168.0.1,6,1)",
     "libefivar prints local then remote address with no separator, the protocol (in hexadecimal) "
     "and the static flag only"},
    {u"IPv4(10.0.0.1,UDP,DHCP,10.0.0.2,,)", "IPv4(10.0.0.210.0.0.1,11,0)",
     "libefivar prints local then remote address with no separator, the protocol (in hexadecimal) "
     "and the static flag only"},
    {u"IPv6(2001:0DB8:0000:0000:0000:0000:0000:0001,TCP,Static,2001:0DB8:0000:0000:0000:0000:0000:"
     u"0002,64,2001:0DB8:0000:0000:0000:0000:0000:00FE)",
     "IPv6([120:b80d:::200]:<->[120:b80d:::100]:,6,0)",
     "addresses are stored high byte first; libefivar reads each group low byte first, prints "
     "local before remote and the protocol in hexadecimal"},
    {u"IPv6(FE80:0000:0000:0000:0000:0000:0000:0001,UDP,StatelessAutoConfigure,FE80:0000:0000:0000:"
     u"0000:0000:0000:0002,,)",
     "IPv6([80fe:::200]:<->[80fe:::100]:,11,1)",
     "addresses are stored high byte first; libefivar reads each group low byte first, prints "
     "local before remote and the protocol in hexadecimal"},
    {u"Uart(115200,8,N,1)"},
    {u"Uart(DEFAULT,DEFAULT,E,1.5)", "Uart(115200,8,E,1.5)",
     "DEFAULT is stored as 115200 baud and 8 data bits"},
    {u"Uart(9600,7,O,2)"},
    {u"UsbClass(0x1234,0x5678,0xE0,0x1,0x1)", "UsbClass(1234,5678,1,1)",
     "libefivar prints class 0xE0 as UsbClass with hexadecimal IDs and without the class"},
    {u"UsbClass(0x1234,0x5678,0x3,0x1,0x2)", "UsbHID(0x1234,0x5678,1,2)",
     "libefivar names the HID class"},
    {u"UsbAudio(0x1234,0x5678,0x1,0x0)"},
    {u"UsbCDCControl(0x1234,0x5678,0x1,0x0)"},
    {u"UsbHID(0x1234,0x5678,0x1,0x2)"},
    {u"UsbImage(0x1234,0x5678,0x1,0x1)"},
    {u"UsbPrinter(0x1234,0x5678,0x1,0x2)"},
    {u"UsbMassStorage(0x1234,0x5678,0x6,0x50)"},
    {u"UsbHub(0x1234,0x5678,0x0,0x0)"},
    {u"UsbCDCData(0x1234,0x5678,0x0,0x0)"},
    {u"UsbSmartCard(0x1234,0x5678,0x0,0x0)"},
    {u"UsbVideo(0x1234,0x5678,0x1,0x0)"},
    {u"UsbDiagnostic(0x1234,0x5678,0x1,0x1)"},
    {u"UsbWireless(0x1234,0x5678,0x1,0x1)", "UsbClass(1234,5678,1,1)",
     "libefivar prints class 0xE0 as UsbClass with hexadecimal IDs and without the class"},
    {u"UsbDeviceFirmwareUpdate(0x1234,0x5678,0x1)"},
    {u"UsbIrdaBridge(0x1234,0x5678,0x0)"},
    {u"UsbTestAndMeasurement(0x1234,0x5678,0x1)"},
    {u"UsbWwid(0x1234,0x5678,0x0,\"SER123\")", "UsbWwid(1234,5678,0,SER12)",
     "the serial number is stored without a terminator; libefivar drops its last character, and "
     "prints the IDs in hexadecimal without a prefix"},
    {u"Unit(0x2)"},
    {u"iSCSI(iqn,0x1,0x0,None,CRC32C,None,UDP)", "iSCSI(iqn,1,0x0,None,CRC32,None,Unknown)",
     "the protocol field is the difference from \"TCP\" (1 for UDP), which libefivar calls "
     "Unknown; it prints CRC32C as CRC32"},
    {u"iSCSI(iqn.2001-04.com.example:disk,0x1,0x0,None,None,None,TCP)"},
    {u"iSCSI(iqn.2001-04.com.example:disk,0x1,0x5,CRC32C,CRC32C,CHAP_UNI,TCP)",
     "iSCSI(iqn.2001-04.com.example:disk,1,0x500000000000000,CRC32,CRC32,CHAP_UNI,TCP)",
     "the LUN is stored as a little-endian number; libefivar reads the 8 bytes most significant "
     "first; it prints CRC32C as CRC32"},
    {u"Vlan(0x64)"},
    {u"MediaPath(3,12)", kNoAnswer,
     "a vendor media node too short for its GUID: libefivar gives no text (it has been seen to "
     "hang on it)"},
    {u"MediaPath(6,E0C14753F9BE11D29A0C0090273FC14D)",
     "FvFile(5347c1e0-bef9-d211-9a0c-0090273fc14d)",
     "a generic node of type 4 subtype 6 is a firmware file node; its data bytes are the GUID in "
     "storage order"},
    {u"HD(1,MBR,0x1A2B3C4D,0x800,0x1000)"},
    {u"HD(2,GPT,E0C14753-F9BE-11D2-9A0C-0090273FC14D,0x800,0x100000)"},
    {u"CDROM(0x1,0x800,0x400)"},
    {u"VenMedia(E0C14753-F9BE-11D2-9A0C-0090273FC14D,AB)"},
    {u"Media(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {u"Fv(E0C14753-F9BE-11D2-9A0C-0090273FC14D)", "FvVol(e0c14753-f9be-11d2-9a0c-0090273fc14d)",
     "libefivar calls the keyword FvVol"},
    {u"FvFile(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {u"Offset(0x1000,0x1FFF)"},
    {u"BbsPath(9,AABB)"},
    {u"BBS(HD,Disk0,0x0)"},
    {u"BBS(Network,Net,0x1)"},
    {u"Sata(0x1,0xFFFF,0x0)"},
    {u"\\EFI\\BOOT\\BOOTX64.EFI", "File(\\EFI\\BOOT\\BOOTX64.EFI)",
     "libefivar writes a file-path node as File(...)"},
    {u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x0,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)"},
};

// Lower case, and every 0x number in decimal.
std::string Canonical(std::string Text) {
  // Lower-casing first lets keyword and hexadecimal digit case differ freely and lets the pattern
  // below match only a lower-case 0x; the cast to unsigned char keeps negative char values away
  // from std::tolower, which does not accept them.
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  // Static, so the pattern is compiled once for all rows. Only prefixed numbers are rewritten:
  // bare hexadecimal, such as a WWN printed without 0x, stays as text, which is why those rows
  // carry libefivar's own text in Peer.
  static const std::regex kHex("0x([0-9a-f]+)");
  std::string Out;
  // Last marks the end of what has been copied; each match appends the stretch before it, then the
  // number in decimal, then moves Last past the match. "Pci(0x1D,0x2)" becomes "pci(0x1d,0x2)" and
  // then "pci(29,2)", equal to libefivar's "Pci(0x1d,0x2)".
  auto Last = Text.cbegin();
  for (std::sregex_iterator It(Text.begin(), Text.end(), kHex), End; It != End; ++It) {
    Out.append(Last, Text.cbegin() + It->position());
    Out += std::to_string(std::stoull((*It)[1].str(), nullptr, 16));
    Last = Text.cbegin() + It->position() + It->length();
  }
  // Copies what follows the last match, or the whole string when nothing matched.
  Out.append(Last, Text.cend());
  return Out;
}

// For every row the fixture's Convert turns the text into binary, checks the path is valid and
// frees it, so the teardown leak check covers every conversion; PeerFormat has libefivar print the
// bytes in a child process, and both texts are compared in canonical form.
TEST_F(Converter, LibefivarReadsOurPathsBack) {
  for (const PeerCase& C : kCases) {
    const std::string Text = Narrow(C.Text);
    SCOPED_TRACE(Text);
    // ASSERT rather than EXPECT: a row with a Peer but no Reason, or the reverse, ends the whole
    // test.
    ASSERT_EQ(C.Peer == nullptr, C.Reason == nullptr) << "a difference needs its reason";
    // When conversion fails, Convert has already recorded a failure and returns no bytes, so
    // libefivar is handed an empty buffer.
    const std::optional<std::string> Peer = PeerFormat(Convert(C.Text));
    // Pointer comparison with kNoAnswer; for such a row any value from libefivar, even an empty
    // one, is a failure.
    if (C.Peer == kNoAnswer) {
      EXPECT_FALSE(Peer.has_value());
      continue;
    }
    // Stops the test since Peer is dereferenced next; a row libefivar cannot print hides the rows
    // after it.
    ASSERT_TRUE(Peer.has_value());
    // With no Peer the expectation is our own input narrowed to 8-bit characters, so the round
    // trip must give back the text we started from, up to case and 0x radix.
    EXPECT_EQ(Canonical(*Peer), Canonical(C.Peer != nullptr ? C.Peer : Text));
  }
}

} // namespace
} // namespace device_path_test
