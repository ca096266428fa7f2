// Whole texts converted to device paths, byte for byte.
#include "tests/device_path/converter_fixture.h"

namespace device_path_test {
namespace {

TEST_F(Converter, ToolDiskPath) {
  const Bytes Path =
      Convert(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x0,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)");
  EXPECT_EQ(Path.size(), 45u);
  EXPECT_EQ(Path, Hex("02 01 0C 00 D0 41 03 0A 00 00 00 00"
                      " 01 01 06 00 00 1D"
                      " 03 05 06 00 00 00  03 05 06 00 00 00  03 05 06 00 02 00"
                      " 03 11 05 00 02"
                      " 7F FF 04 00"));
}

struct Example {
  const char16_t* Text;
  const char* Node; // the path's bytes before its end node
};

// Node layouts with their argument order, symbolic words and defaults.
const Example kExamples[] = {
    {u"Pci(0x1D,0x2)", "01 01 06 00 02 1D"},
    {u"USB(0x2,0x0)", "03 05 06 00 02 00"},
    {u"Acpi(PNP0A03,0)", "02 01 0C 00 D0 41 03 0A 00 00 00 00"},
    {u"PciRoot(0)", "02 01 0C 00 D0 41 03 0A 00 00 00 00"},
    {u"AcpiAdr(1,2,3)", "02 03 10 00 01 00 00 00 02 00 00 00 03 00 00 00"},
    {u"AcpiAdr()", "02 03 08 00 00 00 00 00"},
    {u"DebugPort()", "03 0A 15 00 D2 E8 A4 EB 58 38 EC 41 A2 81 26 47 BA 96 60 D0 00"},
    {u"UsbWwid(0x1234,0x5678,2,\"AB\")", "03 10 0E 00 02 00 34 12 78 56 41 00 42 00"},
    {u"NVMe(1,00-11-22-33-44-55-66-77)", "03 17 10 00 01 00 00 00 77 66 55 44 33 22 11 00"},
    {u"Uart(DEFAULT,DEFAULT,N,1)", "03 0E 13 00 00 00 00 00 00 C2 01 00 00 00 00 00 08 01 01"},
    {u"HD(1,MBR,0x1A2B,0x800,0x1000)",
     "04 01 2A 00 01 00 00 00 00 08 00 00 00 00 00 00 00 10 00 00 00 00 00 00"
     " 2B 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01"},
    {u"SasEx(0x5000,0,0,SATA,External,Direct,3)",
     "03 16 18 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00 00 00 32 02 00 00"},
    {u"IPv4(192.168.0.1,TCP,Static,192.168.0.2,,255.255.255.0)",
     "03 0C 1B 00 C0 A8 00 02 C0 A8 00 01 00 00 00 00 06 00 01 00 00 00 00 00 00 00 00"},
    {u"iSCSI(tgt,0x1,0x2,CRC32C,None,None,UDP)",
     "03 13 16 00 01 00 02 08 02 00 00 00 00 00 00 00 01 00 74 67 74 00"},
    // HID, UID, CID as numbers; the strings stored HID, UID, CID (arguments HID, CID, UID).
    {u"AcpiEx(PNP0C09,PNP0A08,0x4,HIDS,CIDS,UIDS)",
     "02 02 1F 00 D0 41 09 0C 04 00 00 00 D0 41 08 0A"
     " 48 49 44 53 00 55 49 44 53 00 43 49 44 53 00"},
    {u"AcpiExp(PNP0C09,PNP0A08,UID7)",
     "02 02 17 00 D0 41 09 0C 00 00 00 00 D0 41 08 0A 00 55 49 44 37 00 00"},
    // Address and LUN most significant byte first, then topology and relative target port.
    {u"SasEx(0x1122334455667788,0x0102030405060708,0x0A0B,NoTopology)",
     "03 16 18 00 11 22 33 44 55 66 77 88 01 02 03 04 05 06 07 08 00 00 0B 0A"},
};

TEST_F(Converter, NodeExamples) {
  for (const Example& E : kExamples) {
    ExpectPath(E.Text, E.Node);
  }
}

struct FieldCase {
  const char16_t* Text;
  size_t Offset;     // in the first node
  const char* Bytes; // expected from there on
};

// Symbolic words (whole and case-sensitive), fallbacks to numbers, and fields that depend on
// other arguments.
const FieldCase kFields[] = {
    {u"Ata(2,3,4)", 4, "02 03 04 00"},
    {u"Uart(0,0,M,D)", 17, "04 00"},
    {u"Uart(0,0,Space,1.5)", 17, "05 02"}, // parity by the first character only
    {u"Uart(0,0,7,9)", 17, "07 09"},
    {u"Uart(0,0,E,2)", 17, "02 03"},
    {u"UartFlowCtrl(xonxoff)", 20, "00 00 00 00"},
    {u"BBS(PCMCIA,,0x8)", 4, "04 00 08 00 00"},
    {u"BBS(7,x,0)", 4, "07 00 00 00 78 00"},
    {u"HD(3,7,0x1234,1,2)", 24, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07"},
    {u"IPv4(1.2.3.4,9,Static,5.6.7.8,9.9.9.9,255.0.0.0)", 16, "09 00 01 09 09 09 09 FF 00 00 00"},
    {u"IPv6(1::,UDP,Other,2::,64,1:2:3:4:5:6:7:8)", 40,
     "11 00 02 40 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08"},
    {u"IPv6(1::,TCP,StatelessAutoConfigure,2::,,1:2:3:4:5:6:7:8)", 40,
     "06 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    // SAS topology: bay 0 is 0x0001, bay n is 0x0002 + (n - 1) << 8, then the flags.
    {u"SasEx(0,0,0,SAS,1,2,0)", 20, "A1 00"},
    {u"SasEx(0,0,0,SAS,Internal,Expanded,0x100)", 20, "42 FF"},
    {u"SasEx(0,0,0,SATA,Internal,Direct,0x10001)", 20, "12 00"},
    {u"SasEx(0,0,0,NoTopology,External,Expanded,5)", 20, "00 00"},
    {u"SasEx(0,0,0,0x1234,External,Expanded,5)", 20, "34 12"},
    {u"SAS(1,2,3,NoTopology,,,,0x55)", 20, "55 00 00 00 01 00 00 00 00 00 00 00 02"},
    {u"iSCSI(n,0,0,CRC32C,CRC32C,CHAP_UNI,TCP)", 4, "00 00 0A 10"},
    {u"iSCSI(n,0,0,crc32c,,,)", 4, "AC FF 00 00"}, // protocol "" - "TCP" = -'T'
    {u"VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D,ABC)", 2, "16 00"},
    {u"VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D,ABC)", 20, "AB C0"},
    {u"AcpiAdr(1,,3)", 2, "08 00 01 00 00 00"}, // values end at an empty argument
    {u"UsbWwid(1,2,3,\")", 2, "0C 00"},         // a lone quote is kept
    {u"NVMe(1,AA-BB)", 8, "00 00 00 00 00 00 BB AA"},
    {u"MAC(0011223344556677889900112233445566778899001122334455667788990011FF,1)", 34,
     "00 11 01"}, // 32 bytes at most
};

TEST_F(Converter, SymbolicWordsAndDependentFields) {
  for (const FieldCase& F : kFields) {
    SCOPED_TRACE(Narrow(F.Text));
    const Bytes Path = Convert(F.Text);
    const Bytes Expected = Hex(F.Bytes);
    ASSERT_GE(Path.size(), F.Offset + Expected.size());
    EXPECT_EQ(Bytes(Path.begin() + F.Offset, Path.begin() + F.Offset + Expected.size()), Expected);
  }
}

// Splitting, matching and the file-path fallback, as the path's bytes before its end node.
const Example kSplitting[] = {
    {u"", ""},
    {u",,/(()))", ""},
    {u"PciRoot(0x0", ""}, // unbalanced: nothing further is converted
    {u"Pci(0x1D,0x0),Pci(0x1F,0x0)", "01 01 06 00 00 1D 7F 01 04 00 01 01 06 00 00 1F"},
    {u"pciroot(0)", // keywords are case-sensitive: a file path
     "04 04 1A 00 70 00 63 00 69 00 72 00 6F 00 6F 00 74 00 28 00 30 00 29 00 00 00"},
    {u"\\EFI\\A.EFI",
     "04 04 1A 00 5C 00 45 00 46 00 49 00 5C 00 41 00 2E 00 45 00 46 00 49 00 00 00"},
    {u"HardwarePath(1,001)", "01 01 05 00 00"}, // an odd last digit is dropped
    {u"MediaPath(3,12)", "04 03 05 00 12"},
    {u"BBS(HD,\u00E9)", "05 01 0A 00 02 00 00 00 E9 00"}, // characters reduced to their low byte
    {u"Path(0x7F,0xFF,00)", ""},
};

TEST_F(Converter, Splitting) {
  for (const Example& E : kSplitting) {
    ExpectPath(E.Text, E.Node);
  }
}

struct SameAs {
  const char16_t* Text;
  const char16_t* Other;
};

const SameAs kSameAs[] = {
    {u"//PciRoot(0x0)//Pci(0x1,0x0)", u"PciRoot(0x0)/Pci(0x1,0x0)"},
    {u"PciRoot(0)/Pci(1,0)/", u"PciRoot(0)/Pci(1,0)"},
    {u"PciRoot(0)/Pci(0x1,0x0", u"PciRoot(0)"}, // what was converted before stays
    // A generic node that would end the path with a wrong length is left out; the nodes
    // before it are kept.
    {u"PciRoot(0)/Path(0x7F,0xFF,00)/Pci(1,0)", u"PciRoot(0)/Pci(1,0)"},
    {u"Path(1,1,001D)", u"Pci(0x1D,0)"},
    {u"Pci(0x1,0x0)trailing", u"Pci(1,0)"},
    {u"Pci(1D,0)", u"Pci(1,0)"}, // no prefix: decimal
    {u"Pci()", u"Pci(0,0)"},     // missing arguments read as 0
    {u"Sata(1)", u"Sata(1,0,0)"},
    {u"Pci(1,0,7,8)", u"Pci(1,0)"},   // surplus arguments are ignored
    {u"Pci(0x101,0x0)", u"Pci(1,0)"}, // truncated to the field
};

TEST_F(Converter, EquivalentTexts) {
  for (const SameAs& E : kSameAs) {
    SCOPED_TRACE(Narrow(E.Text));
    EXPECT_EQ(Convert(E.Text), Convert(E.Other));
  }
}

// A file-path node's length must fit its 16-bit field: a longer one is left out, never built with
// a truncated length.
TEST_F(Converter, FilePathLengthLimit) {
  const std::u16string Longest(32764, u'a'); // 6 + 2 * 32764 = 65534
  const Bytes Kept = Convert(u"PciRoot(0)/" + Longest);
  ASSERT_EQ(Kept.size(), 12u + 65534u + 4u);
  EXPECT_EQ(Kept[12 + 2], 0xFE);
  EXPECT_EQ(Kept[12 + 3], 0xFF);
  EXPECT_EQ(Convert(u"PciRoot(0)/" + Longest + u"aa/Pci(1,0)"), Convert(u"PciRoot(0)/Pci(1,0)"));
}

TEST_F(Converter, AbsentTextAndNodes) {
  EXPECT_EQ(TextToDevicePath(nullptr), nullptr);
  EXPECT_EQ(TextToDeviceNode(nullptr), nullptr);
  EXPECT_EQ(TextToDeviceNode(u""), nullptr);
}

const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& Raw) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Raw.data());
}

// Validity and size stop at the first end-of-path node; joining refuses invalid paths.
TEST_F(Converter, PathOperations) {
  const Bytes Pci = Hex("01 01 06 00 00 1D 7F FF 04 00");
  const Bytes Usb = Hex("03 05 06 00 02 00 7F FF 04 00 EE EE"); // bytes after the end don't count
  const Bytes ShortNode = Hex("01 01 03 00 7F FF 04 00");
  const Bytes LongEnd = Hex("7F FF 05 00 00");
  EXPECT_EQ(PathSize(AsPath(Usb)), 10u);
  EXPECT_FALSE(PathIsValid(AsPath(ShortNode)));
  EXPECT_FALSE(PathIsValid(AsPath(LongEnd)));
  EXPECT_EQ(PathSize(AsPath(LongEnd)), 0u);
  EXPECT_EQ(JoinPaths(AsPath(Pci), AsPath(LongEnd)), nullptr);
  EXPECT_EQ(JoinPaths(AsPath(ShortNode), AsPath(Pci)), nullptr);

  auto Joined = [](const EFI_DEVICE_PATH_PROTOCOL* Path) {
    Bytes Out = PathBytes(Path);
    FreePool(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path));
    return Out;
  };
  EXPECT_EQ(Joined(JoinPaths(AsPath(Pci), AsPath(Usb))),
            Hex("01 01 06 00 00 1D 03 05 06 00 02 00 7F FF 04 00"));
  EXPECT_EQ(Joined(JoinPaths(nullptr, AsPath(Usb))), Hex("03 05 06 00 02 00 7F FF 04 00"));
  EXPECT_EQ(Joined(JoinPaths(nullptr, nullptr)), Hex("7F FF 04 00"));
  EXPECT_EQ(Joined(AppendNode(AsPath(Pci), AsPath(Usb))),
            Hex("01 01 06 00 00 1D 03 05 06 00 02 00 7F FF 04 00"));
  EXPECT_EQ(Joined(AppendNode(AsPath(Pci), nullptr)), Pci);
  EXPECT_EQ(NewNode(1, 1, 3), nullptr);
  EXPECT_EQ(NewNode(4, 4, 0x10000), nullptr);
}

// When the pool runs out, the result is either no path (the converter's own end node or text copy
// could not be allocated) or a valid path holding the nodes converted until then.
TEST_F(Converter, PoolExhaustion) {
  const std::u16string Text = u"PciRoot(0x0)/Pci(0x1D,0x0),USB(0x0,0x0)/Unit(0x2)";
  const Bytes Full = Convert(Text);
  for (int FailAt = 1;; FailAt++) {
    SCOPED_TRACE(FailAt);
    ASSERT_LT(FailAt, 100);
    Core.FailPoolAfter(FailAt);
    EFI_DEVICE_PATH_PROTOCOL* Path = TextToDevicePath(Text.c_str());
    Core.FailPoolAfter(0);
    if (FailAt <= 2) {
      EXPECT_EQ(Path, nullptr);
      continue;
    }
    ASSERT_NE(Path, nullptr);
    ASSERT_TRUE(PathIsValid(Path));
    const Bytes Got = PathBytes(Path);
    FreePool(Path);
    ASSERT_LE(Got.size(), Full.size());
    EXPECT_TRUE(std::equal(Got.begin(), Got.end() - 4, Full.begin()));
    if (Got == Full) {
      break;
    }
  }
}

} // namespace
} // namespace device_path_test
