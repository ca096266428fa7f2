// The PCIe inventory reports as board scenarios: small PCI topologies booted with the driver's
// host build, checked through the records the BMC received and the lines the driver printed.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/bmc/inventory_services.h"
#include "tests/support/board_fixture.h"
#include "uefi/guids.h"

using fixture::Exchanges;
using fixture::HasLine;
using fixture::Printed;
using nlohmann::json;

namespace {

using Bytes = std::vector<uint8_t>;
using Ports = std::vector<json>;

// --- small topologies ---

json Endpoint(const std::string& Id, const std::string& Subsystem, json Extra = json::object()) {
  // Extra keys are merged with update, so they can replace id or subsystem as well as add new
  // keys.
  json F = {{"id", Id}, {"subsystem", Subsystem}};
  F.update(Extra);
  return F;
}
json Card(std::vector<json> Functions) {
  return {{"functions", std::move(Functions)}};
}
// A null TheCard leaves the port empty. Extra is merged last and can replace at or slot.
json Port(const std::string& At, int Slot, json TheCard = nullptr, json Extra = json::object()) {
  json P = {{"at", At}, {"slot", Slot}};
  if (!TheCard.is_null()) {
    P["card"] = std::move(TheCard);
  }
  P.update(Extra);
  return P;
}
// Keys in Extra replace those in Base. Anything other than an object leaves Base unchanged.
json With(json Base, const json& Extra) {
  if (Extra.is_object()) {
    Base.update(Extra);
  }
  return Base;
}
// The onboard I350 with N functions and consecutive addresses; Fn adds to (or replaces) the
// function's keys, PortExtra to the root port's.
json I350(int Functions = 4, const json& Fn = json::object(),
          const json& PortExtra = json::object()) {
  // Defaults are count functions, a 128K BAR0 and a base address. The fixture steps that address
  // by one per function, as the onboard cases' consecutive results show.
  const json Function =
      With({{"count", Functions}, {"bar0", {{"size", "128K"}}}, {"mac", "a0:36:9f:11:22:30"}}, Fn);
  // Always root port 00:1c.4 with slot 0.
  return Port("00:1c.4", 0, Card({Endpoint("8086:1521", "8086:0001", Function)}), PortExtra);
}
// An 82599 card as the network-card table knows it.
json X520(const std::string& Mac, int Functions = 2, json Bar = {{"size", "512K"}}) {
  // Bar replaces the whole bar0 object, so a case that gives a base must also give a size.
  return Card(
      {Endpoint("8086:10fb", "103c:17d3", {{"count", Functions}, {"bar0", Bar}, {"mac", Mac}})});
}

struct Booted {
  // Prepare runs on the constructed session before Run, so hooks it sets on S, such as
  // AfterPciEnumeration or BeforeDispatch, are in place for the boot.
  explicit Booted(Ports P, json Extra = json::object(),
                  std::function<void(sim::Session&)> Prepare = {})
      : S(sim::Board::FromJson(BoardJson(std::move(P), Extra)), VYR_MODULE_DIR) {
    if (Prepare) {
      Prepare(S);
    }
    S.Run();
  }
  static json BoardJson(Ports P, const json& Extra) {
    // Every board carries the driver and a Setup with byte 0x29A at 1. Extra is merged last, so it
    // can add keys such as ipmi_transport or bmc, or replace pci.
    json B = fixture::Board({"BmcInventoryDxe"}, {fixture::SetupVariable({{"0x29A", 1}})});
    B["pci"] = {{"ports", std::move(P)}};
    B.update(Extra);
    return B;
  }
  // The request bytes of each exchange for one command, in the order they were sent.
  std::vector<Bytes> Sent(const std::string& Command) const {
    std::vector<Bytes> Out;
    for (const auto& E : Exchanges(S, Command)) {
      Out.push_back(E.Request);
    }
    return Out;
  }
  std::vector<std::string> Lines() const { return Printed(S, "BmcInventoryDxe"); }
  const sim::PcieInventory& Inventory() const { return S.TheBmc.Service<sim::PcieInventory>(); }
  sim::Session S;
};

// Half-open: bytes from From up to, but not including, To.
Bytes Slice(const Bytes& R, size_t From, size_t To) {
  return Bytes(R.begin() + From, R.begin() + To);
}

// "port slot mac" triples of a MAC report, checked against its header and zero tail.
std::vector<std::string> MacRecords(const Bytes& R) {
  // The 141 bytes are a 5-byte header and room for 17 records of 8 bytes. Byte 4 is the record
  // count. Each record is a port number, a slot byte and six address bytes, and everything past
  // the counted records must be zero.
  EXPECT_EQ(R.size(), 141u);
  EXPECT_EQ(Slice(R, 0, 4), (Bytes{0x3C, 0x5A, 0x00, 0x15}));
  std::vector<std::string> Out;
  for (size_t K = 0; K < R[4]; K++) {
    const uint8_t* P = &R[5 + 8 * K];
    char T[48];
    // Port and slot print in decimal, the address in lowercase hex.
    std::snprintf(T, sizeof(T), "%u %u %02x:%02x:%02x:%02x:%02x:%02x", P[0], P[1], P[2], P[3], P[4],
                  P[5], P[6], P[7]);
    Out.push_back(T);
  }
  EXPECT_EQ(Slice(R, 5 + 8 * R[4], R.size()), Bytes(R.size() - 5 - 8 * R[4], 0));
  return Out;
}

// Counts memory reads the driver makes in [Base, Base + Size): a place nothing may be read.
struct Tripwire {
  uint64_t Base, Size;
  // Shared, so the read handler's copy of the pointer and the test's Tripwire see the same count,
  // even though Map is const.
  std::shared_ptr<int> Reads = std::make_shared<int>(0);
  void Map(sim::Machine& M) const {
    auto Count = Reads;
    M.MapMmio(
        Base, Size,
        [Count](uint64_t, uint8_t) -> uint64_t {
          ++*Count;
          return 0;
        },
        [](uint64_t, uint8_t, uint64_t) {});
  }
};

// --- identity records ---

TEST(PcieIdentity, OnboardRecordIsByteExact) {
  // A single function, on a port with slot 0x15 and both the link and the maximum link at width 4,
  // speed code 2.
  Booted B(Ports{I350(1, {},
                      {{"slot", 0x15},
                       {"link", {{"width", 4}, {"speed", 2}}},
                       {"max_link", {{"width", 4}, {"speed", 2}}}})});
  const auto Sent = B.Sent("pcie_identity");
  ASSERT_EQ(Sent.size(), 1u);
  // The record is 52 bytes: these 22, followed by zeros.
  Bytes Want = {0x3C, 0x5A, 0x00, 0x1D, 0x00, 0x00, 0x15, 0x00, 0x86, 0x80, 0x21,
                0x15, 0x86, 0x80, 0x01, 0x00, 0x01, 0x01, 0x04, 0x02, 0x32, 0x02};
  Want.resize(52, 0);
  EXPECT_EQ(Sent[0], Want);
  EXPECT_TRUE(HasLine(B.Lines(), "[VYR] Send I350ID to BMC:Success ,3C,5A,0,0"));
}

TEST(PcieIdentity, SlotAndLinkFields) {
  // The slot is little-endian in bytes 6 and 7, as 0x1ABC going out as BC 1A shows. From raw Slot
  // Capabilities, 0x00A81234 shifted right by 19 gives slot 0x15. Cases that leave the link alone
  // show width 16 at speed code 3 in bytes 18 and 19.
  struct Case {
    const char* Name;
    json Port;        // extra keys of the root port 00:01.0
    Bytes Slot, Link; // bytes 6..7 and 18..21
  } Cases[] = {
      {"x8 at 8 GT/s",
       {{"link", {{"width", 8}, {"speed", 3}}}},
       {0x07, 0x00},
       {0x08, 0x03, 0x50, 0x03}},
      {"2.5 GT/s port",
       {{"max_link", {{"width", 1}, {"speed", 1}}}},
       {0x07, 0x00},
       {0x01, 0x01, 0x19, 0x01}},
      {"speed code 4 passes unchanged",
       {{"max_link", {{"width", 16}, {"speed", 4}}}, {"link", {{"width", 16}, {"speed", 4}}}},
       {0x07, 0x00},
       {0x10, 0x04, 0x04, 0x04}},
      {"trained below capability",
       {{"link", {{"width", 4}, {"speed", 1}}}},
       {0x07, 0x00},
       {0x04, 0x01, 0x50, 0x03}},
      {"slot from raw Slot Capabilities",
       {{"slot_capabilities", 0x00A81234}},
       {0x15, 0x00},
       {0x10, 0x03, 0x50, 0x03}},
      {"slot above 255", {{"slot", 0x1ABC}}, {0xBC, 0x1A}, {0x10, 0x03, 0x50, 0x03}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Every case uses this one card in slot 7 and changes only the keys of root port 00:01.0.
    json P = Port("00:01.0", 7, Card({Endpoint("1000:0097", "1000:30e0")}), C.Port);
    Booted B(Ports{P});
    const auto Sent = B.Sent("pcie_identity");
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Slice(Sent[0], 6, 8), C.Slot);
    EXPECT_EQ(Slice(Sent[0], 18, 22), C.Link);
    // Byte 5 is the card index. The only add-in card is numbered 1, even though the board has no
    // onboard device.
    EXPECT_EQ(Sent[0][5], 1);
  }
}

TEST(PcieIdentity, IndexCountsCardsAcrossFirings) {
  // An empty slot between the two cards and a hidden port move nothing.
  const Ports Board = {
      I350(1),
      Port("00:01.0", 1, Card({Endpoint("1000:0097", "1000:30e0")})),
      Port("00:02.0", 2),
      Port("00:02.2", 9, Card({Endpoint("1000:0097", "1000:30e0")}), {{"secondary", 0xFF}}),
      Port("80:03.0", 6, X520("90:e2:ba:00:00:01")),
  };
  // The hook installs the enumeration-complete protocol after PCI enumeration. The six expected
  // records show the reports being made twice in the same boot.
  Booted B(Board, json::object(), [](sim::Session& S) {
    S.AfterPciEnumeration = [](sim::DxeCore& Core, sim::Machine&) {
      EFI_HANDLE H = nullptr;
      Core.InstallProtocol(&H, gEfiPciEnumerationCompleteProtocolGuid, nullptr);
    };
  });
  std::vector<int> Index;
  std::vector<int> Slots;
  for (const auto& R : B.Sent("pcie_identity")) {
    Index.push_back(R[5]);
    Slots.push_back(R[6]);
  }
  // The onboard device is 0 both times, while add-in cards keep counting: 1 and 2 on the first
  // pass, 3 and 4 on the second. The empty slot and the port with secondary 0xFF take no number.
  EXPECT_EQ(Index, (std::vector<int>{0, 1, 2, 0, 3, 4}));
  // Byte 6 carries each card's slot, so 1 and 6 appear twice.
  EXPECT_EQ(Slots, (std::vector<int>{0, 1, 6, 0, 1, 6}));
  // The BMC's view keeps one entry per card.
  EXPECT_EQ(B.Inventory().Cards.size(), 3u);
}

TEST(PcieIdentity, CardsWithBridges) {
  // In walk order: an endpoint card, a bridge with nothing behind it, a bridge with an
  // endpoint at device 3 of its bus, and another endpoint card.
  const json Empty = Card({{{"id", "12d8:e111"}, {"behind", json::array()}}});
  const json WithEndpoint =
      Card({{{"id", "12d8:e111"},
             {"behind", {{{"device", 3}, {"functions", {Endpoint("1234:5678", "1111:2222")}}}}}}});
  // A bridge with nothing behind it reports its own IDs with zero subsystem IDs. A bridge with an
  // endpoint behind it reports the endpoint's IDs instead.
  Booted B(Ports{Port("00:01.0", 1, Card({Endpoint("8086:1572", "aaaa:bbbb")})),
                 Port("00:02.0", 2, Empty), Port("00:03.0", 3, WithEndpoint),
                 Port("80:01.0", 4, Card({Endpoint("8086:10fb", "cccc:dddd")}))});
  const auto Sent = B.Sent("pcie_identity");
  ASSERT_EQ(Sent.size(), 4u);
  // Bytes 8..17: IDs, subsystem IDs, the root port's secondary and subordinate buses.
  const Bytes Want[4] = {
      {0x86, 0x80, 0x72, 0x15, 0xAA, 0xAA, 0xBB, 0xBB, 0x01, 0x01},
      {0xD8, 0x12, 0x11, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03}, // not the card before it
      {0x34, 0x12, 0x78, 0x56, 0x11, 0x11, 0x22, 0x22, 0x04, 0x05}, // the endpoint's four IDs
      {0x86, 0x80, 0xFB, 0x10, 0xCC, 0xCC, 0xDD, 0xDD, 0x81, 0x81}, // its own subsystem IDs
  };
  for (size_t I = 0; I < 4; I++) {
    // Each record is compared on its ID and bus bytes.
    EXPECT_EQ(Slice(Sent[I], 8, 18), Want[I]) << "record " << I + 1;
  }
}

TEST(PcieIdentity, PortsThatHoldNoCard) {
  struct Case {
    const char* Name;
    json Extra;
  } Cases[] = {
      {"hidden port reads secondary 0xFF", {{"secondary", 0xFF}}},
      {"bus numbers never assigned", {{"secondary", 0}, {"subordinate", 0}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The first port holds a card that is hidden either by a secondary bus of 0xFF or by bus
    // numbers that were never assigned.
    Booted B(Ports{Port("00:01.0", 1, Card({Endpoint("1000:0097", "1000:30e0")}), C.Extra),
                   Port("00:02.0", 2, Card({Endpoint("1000:0097", "1000:30e0")}))});
    const auto Sent = B.Sent("pcie_identity");
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0][5], 1); // the counter did not move for the empty port
    EXPECT_EQ(Sent[0][6], 2); // and the record is the second port's card
  }
}

TEST(PcieIdentity, OnboardCapabilityPointer) {
  struct Case {
    const char* Name;
    int Pointer;
    Bytes Fields; // bytes 6, 7 and 18..21
  } Cases[] = {
      {"pointer with reserved bits set", 0x43, {0x05, 0x00, 0x04, 0x02, 0x32, 0x02}},
      {"no capability list", 0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"pointer into the header", 0x10, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The pointer is set on the root port. With 0x43, the slot and link fields still come out as
    // in the byte-exact case, with slot 5 here. A pointer of 0, or one into the header, gives zero
    // fields.
    Booted B(Ports{I350(1, {}, {{"slot", 5}, {"capabilities_pointer", C.Pointer}})});
    const auto Sent = B.Sent("pcie_identity");
    ASSERT_EQ(Sent.size(), 1u); // the IDs still go out
    Bytes Got = Slice(Sent[0], 6, 8);
    const Bytes Link = Slice(Sent[0], 18, 22);
    Got.insert(Got.end(), Link.begin(), Link.end());
    EXPECT_EQ(Got, C.Fields);
    // The IDs are present whatever the pointer.
    EXPECT_EQ(Slice(Sent[0], 8, 12), (Bytes{0x86, 0x80, 0x21, 0x15}));
  }
}

TEST(PcieIdentity, PrintedLines) {
  const json BridgeCard =
      Card({{{"id", "12d8:e111"},
             {"behind", {{{"device", 3}, {"functions", {Endpoint("1234:5678", "1111:2222")}}}}}}});
  // The onboard device with slot 0x15, a bridge card in slot 1, and a single-function card in slot
  // 0x104, whose slot is printed as 104.
  Booted B(Ports{I350(4, {}, {{"slot", 0x15}}), Port("00:01.0", 1, BridgeCard),
                 Port("80:01.0", 0x104, X520("90:e2:ba:00:00:01", 1))});
  // These lines must appear in exactly this order with nothing between them. The bridge card's
  // lines walk devices 0 to 3 of bus 2 and find the endpoint, header type 0, at device 3.
  const std::vector<std::string> Want = {
      "[VYR] I350ID Secondary BusNumber 3,subordinate bus number 3",
      "[VYR] I350ID VendorID= 8086",
      "[VYR] I350ID DeviceID= 1521",
      "[VYR] I350ID SlotNumBase= 40",
      "[VYR] I350ID SlotNumOri=   A80000,SlotNum =   15,Index =  0,SlotNumLow = 15,SlotNumHigh =  "
      "0",
      "[VYR] I350ID LinkBase= 40",
      "[VYR] I350ID LinkOri= 3042,LinkWidth =  4,LinkSpd =  2",
      "[VYR] I350ID LinkBase= 40",
      "[VYR] I350ID LinkOri=   42,MaxLnkSpd =  2",
      "[VYR] I350ID GenFlag =  2",
      "[VYR] I350ID MaxLnkSpd = 32",
      "[VYR] I350ID VendorID = 8086,VendorIDLow = 86,VendorIDHigh = 80",
      "[VYR] I350ID DeviceID = 1521,DeviceIDLow = 21,DeviceIDHigh = 15",
      "[VYR] I350ID SubVendorID = 8086,SubVendorIDLow = 86,SubVendorIDHigh = 80",
      "[VYR] I350ID SubDeviceID =    1,SubDeviceIDLow =  1,SubDeviceIDHigh =  0",
      "[VYR] Send I350ID to BMC:Success ,3C,5A,0,0",
      "[VYR] Bus 0  Device 1 Function 0 OptionCard Secondary BusNumber 1,subordinate bus number is "
      "2",
      "[VYR] Bus 0  Device 1 Function 0 OptionCard VendorID= 12D8",
      "[VYR] Bus 0  Device 1 Function 0 OptionCard DeviceID= E111",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 SlotNumOri=    80000,SlotNum =    1,Index =  1,"
      "SlotNumLow =  1,SlotNumHigh =  0",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 LinkOri= 3103,LinkWidth = 10,LinkSpd =  3",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 LinkOri=  103,MaxLnkSpd =  3",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 GenFlag =  3",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 MaxLnkSpd = 50",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 VendorID = 12D8,VendorIDLow = D8,VendorIDHigh = "
      "12",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 DeviceID = E111,DeviceIDLow = 11,DeviceIDHigh = "
      "E1",
      "[VYR] OptionCard Bus 0  Device 1 Function 0 HeaderType = 1",
      "[VYR] Type1 OptionCard BusNumberNext 2  HeaderType = 1",
      "[VYR] Type1 OptionCard BusNumberNext 2  DeviceIndexSub 0 HeaderType = 1",
      "[VYR] Type1 OptionCard BusNumberNext 2  DeviceIndexSub 1 HeaderType = 1",
      "[VYR] Type1 OptionCard BusNumberNext 2  DeviceIndexSub 2 HeaderType = 1",
      "[VYR] Type1 OptionCard BusNumberNext 2  DeviceIndexSub 3 HeaderType = 0",
      "[VYR] Type10 OptionCard Bus 0  Device 1 Function 0 VendorID = 1234,VendorIDLow = 34,"
      "VendorIDHigh = 12",
      "[VYR] Type10 OptionCard Bus 0  Device 1 Function 0 DeviceID = 5678,DeviceIDLow = 78,"
      "DeviceIDHigh = 56",
      "[VYR] Type10 OptionCard Bus 0  Device 1 Function 0 SubVendorID = 1111,SubVendorIDLow = 11,"
      "SubVendorIDHigh = 11",
      "[VYR] Type10 OptionCard Bus 0  Device 1 Function 0 SubDeviceID = 2222,SubDeviceIDLow = 22,"
      "SubDeviceIDHigh = 22",
      "[VYR] Send PCIeID Bus 0  Device 1 Function 0 to BMC:Success ,3C,5A,0,0",
  };
  const auto Lines = B.Lines();
  auto First = std::find(Lines.begin(), Lines.end(), Want.front());
  ASSERT_NE(First, Lines.end());
  // Checks that enough lines follow the first match before the slice is taken, so the comparison
  // never reads past the end.
  ASSERT_GE(Lines.end() - First, static_cast<long>(Want.size()));
  EXPECT_EQ(std::vector<std::string>(First, First + Want.size()), Want);
  // These lines may appear anywhere among the printed lines.
  for (const char* Line : {
           "[VYR] Type0 OptionCard Bus 80  Device 1 Function 0 SubVendorID = 103C,SubVendorIDLow = "
           "3C,SubVendorIDHigh = 10",
           "[VYR] Type0 OptionCard Bus 80  Device 1 Function 0 SubDeviceID = 17D3,SubDeviceIDLow = "
           "D3,SubDeviceIDHigh = 17",
           "NetCard Mac Address MacAddressH[0] = BAE290,MacAddressL[0]=80000100,              "
           "VendorID=8086,DeviceID=10FB,SubVendorID=103C,SubsystemID=17D3,SlotNum=104",
           "Send NetCard(VendorID=0x8086, DeviceID=0x10FB,SubVendorID=0x103C, SubsystemID=0x17D3)  "
           " "
           "            MAC Address info to BMC:Success ,3C,5A,0,0",
           "[VYR] sot2 secondary BusNumber FF",
       }) {
    EXPECT_TRUE(HasLine(Lines, Line)) << Line;
  }
  // The fourth I350 port prints the third port's texts for its first two Command lines.
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "[VYR] I350 mac address MemoryAccess31 0"), 2);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "[VYR] I350 mac address MemoryAccess33 0"), 1);
}

// --- MAC addresses ---

TEST(MacReports, AddInCards) {
  // OtherFn's subsystem is on no row of the table, but it carries address registers. Read low byte
  // first, 0x44332211 and 0x6655 give 11:22:33:44:55:66.
  const json OtherFn = Endpoint("8086:10fb", "1234:0001",
                                {{"bar0", {{"size", "512K"}}},
                                 {"registers", {{"0xA200", "0x44332211"}, {"0xA204", "0x6655"}}}});
  const json X520Fn = Endpoint("8086:10fb", "103c:17d3", {{"bar0", {{"size", "512K"}}}});
  // Ports are numbered from 1 by function position on the card, and a count of 2 gives consecutive
  // addresses ending :01 and :02. With an I/O BAR0 on the second card, the single report holds
  // only the first card's ports and the later card is not reported. A subsystem vendor on no row
  // sends no report at all.
  struct Case {
    const char* Name;
    Ports Board;
    std::vector<std::vector<std::string>> Want; // one entry per report sent
  } Cases[] = {
      {"two matching functions",
       {Port("00:01.0", 1, X520("90:e2:ba:00:00:01"))},
       {{"1 1 90:e2:ba:00:00:01", "2 1 90:e2:ba:00:00:02"}}},
      {"functions 0 and 2 match: function 1 is read for port 2",
       {Port("00:01.0", 1,
             Card({With(X520Fn, {{"mac", "90:e2:ba:00:00:01"}}), OtherFn,
                   With(X520Fn, {{"mac", "90:e2:ba:00:00:03"}})}))},
       {{"1 1 90:e2:ba:00:00:01", "2 1 11:22:33:44:55:66", "3 1 90:e2:ba:00:00:03"}}},
      {"absent function in between: its port has no address",
       {Port("00:01.0", 1,
             Card({With(X520Fn, {{"mac", "90:e2:ba:00:00:01"}}),
                   With(X520Fn, {{"mac", "90:e2:ba:00:00:03"}, {"function", 2}})}))},
       {{"1 1 90:e2:ba:00:00:01", "2 1 00:00:00:00:00:00", "3 1 90:e2:ba:00:00:03"}}},
      {"64-bit BAR above 4 GB",
       {Port("80:02.0", 300,
             Card({Endpoint("8086:1572", "8086:0004",
                            {{"bar0",
                              {{"size", "8M"},
                               {"64bit", true},
                               {"prefetchable", true},
                               {"base", "0x384000000000"}}},
                             {"mac", "3c:fd:fe:00:00:01"}})}))},
       {{"1 44 3c:fd:fe:00:00:01"}}}, // slot 300: only its low byte
      {"subsystem vendor on no row",
       {Port("00:01.0", 1, Card({Endpoint("8086:1572", "103c:0001")}))},
       {}},
      {"I/O BAR0 ends the whole report",
       {Port("00:01.0", 1, X520("90:e2:ba:00:00:01")),
        Port("00:02.0", 2,
             Card({Endpoint("8086:10fb", "103c:17d3", {{"bar0", {{"io", true}, {"size", 32}}}})})),
        Port("80:01.0", 4, X520("90:e2:ba:00:00:21"))},
       {{"1 1 90:e2:ba:00:00:01", "2 1 90:e2:ba:00:00:02"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(C.Board);
    std::vector<std::vector<std::string>> Got;
    for (const auto& R : B.Sent("mac_addresses")) {
      Got.push_back(MacRecords(R));
    }
    EXPECT_EQ(Got, C.Want);
  }
}

TEST(MacReports, OnlyWhatTheBarDecodesIsRead) {
  // A matching card whose BAR0 is too small to hold the address registers, and an I350 whose
  // BAR0 was never assigned: their ports go out without addresses, and nothing outside the
  // BARs is read (the window after the small BAR and low memory carry tripwires).
  const Tripwire AfterBar{0xA0004000, 0x100000};
  // AfterBar starts where the 16K BAR at 0xA0000000 ends, at 0xA0000000 + 0x4000. LowMemory covers
  // the first 2 GB, where a BAR base of 0 would send reads.
  const Tripwire LowMemory{0, 0x80000000};
  Booted B(
      {Port("00:01.0", 1, X520("90:e2:ba:00:00:01", 1, {{"size", "16K"}, {"base", "0xA0000000"}})),
       I350(1, {{"bar0", {{"size", "128K"}, {"base", 0}}}})},
      json::object(), [&](sim::Session& S) {
        // Mapped before dispatch, so both windows exist before the driver runs. The by-reference
        // capture holds because the session runs inside B's constructor, while both Tripwires
        // still exist.
        S.BeforeDispatch = [&](sim::DxeCore&, sim::Machine& M) {
          AfterBar.Map(M);
          LowMemory.Map(M);
        };
      });
  const auto Sent = B.Sent("mac_addresses");
  ASSERT_EQ(Sent.size(), 2u);
  // The card's port still goes out with a zero address, and so does the onboard port 1 with slot
  // 0.
  EXPECT_EQ(MacRecords(Sent[0]), (std::vector<std::string>{"1 1 00:00:00:00:00:00"}));
  EXPECT_EQ(MacRecords(Sent[1])[0], "1 0 00:00:00:00:00:00");
  EXPECT_EQ(*AfterBar.Reads, 0);
  EXPECT_EQ(*LowMemory.Reads, 0);
}

TEST(MacReports, OnboardI350) {
  struct Case {
    const char* Name;
    json Bar;
  } Cases[] = {
      {"32-bit BAR", {{"size", "128K"}}},
      // Flag bits 2 and 3 set: taken unmasked, the base would point 12 bytes off.
      {"64-bit prefetchable BAR below 4 GB",
       {{"size", "128K"}, {"64bit", true}, {"prefetchable", true}}},
      {"64-bit BAR above 4 GB",
       {{"size", "1M"}, {"64bit", true}, {"prefetchable", true}, {"base", "0x380000100000"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each BAR layout must give the same four consecutive addresses, from :5e to :61.
    Booted B(Ports{I350(4, {{"bar0", C.Bar}, {"mac", "a0:36:9f:12:34:5e"}, {"command", 0x0406}})});
    const auto Sent = B.Sent("mac_addresses");
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(MacRecords(Sent[0]),
              (std::vector<std::string>{"1 0 a0:36:9f:12:34:5e", "2 0 a0:36:9f:12:34:5f",
                                        "3 0 a0:36:9f:12:34:60", "4 0 a0:36:9f:12:34:61"}));
    const auto Lines = B.Lines();
    // Command byte: as found, memory space only while reading, then as found again.
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac address MemoryAccess11 6"));
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac address MemoryAccess12 2"));
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac address MemoryAccess14 6"));
    // The first four address bytes print on the H line and the last two on the L line.
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac MacAddr1H A0,36,9F,12"));
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac MacAddr1L 34,5E"));
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac MacAddr4H A0,36,9F,12"));
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac MacAddr4L 34,61"));
    EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac address MemoryAccess44 6"));
  }
}

TEST(MacReports, OnboardI350Absent) {
  // A secondary bus of 0xFF hides the onboard root port, so neither an address report nor an
  // identity record goes out.
  Booted B(Ports{I350(4, {}, {{"secondary", 0xFF}})});
  EXPECT_TRUE(B.Sent("mac_addresses").empty());
  EXPECT_TRUE(B.Sent("pcie_identity").empty());
  EXPECT_TRUE(HasLine(B.Lines(), "[VYR] I350 mac address secondary BusNumber FF"));
}

// --- Q7 presence ---

TEST(Q7Presence, PresenceByte) {
  // The other card has the same vendor but a different device ID, and never counts as present.
  const json Q7 = Card({{{"id", "10b5:8747"}, {"behind", json::array()}}});
  const json OtherSwitch = Card({{{"id", "10b5:8732"}, {"behind", json::array()}}});
  const json Hidden = {{"secondary", 0xFF}};
  struct Case {
    const char* Name;
    Ports Board;
    // The three listed ports 00:03.0, 80:02.0 and 80:03.0 are slots 1, 2 and 3, each one bit from
    // bit 0 up. Cards in slots 1 and 3 give 0x01 | 0x04 = 0x05. A card behind an unlisted port, or
    // behind a hidden listed port, sets no bit.
    uint8_t Want;
  } Cases[] = {
      {"slots 1 and 3", {Port("00:03.0", 3, Q7), Port("80:02.0", 5), Port("80:03.0", 6, Q7)}, 0x05},
      {"another PLX switch in slot 2", {Port("80:02.0", 5, OtherSwitch)}, 0x00},
      {"Q7 card behind a port not on the list", {Port("00:02.0", 2, Q7)}, 0x00},
      {"all three ports hidden",
       {Port("00:03.0", 3, Q7, Hidden), Port("80:02.0", 5, Q7, Hidden),
        Port("80:03.0", 6, Q7, Hidden)},
       0x00},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(C.Board);
    const auto Sent = B.Sent("q7_presence");
    ASSERT_EQ(Sent.size(), 1u);
    // The presence byte is byte 4 of a six-byte record, and the BMC's view must hold the same
    // value.
    EXPECT_EQ(Sent[0], (Bytes{0xE6, 0x2B, 0x00, 0x06, C.Want, 0x00}));
    ASSERT_TRUE(B.Inventory().Q7Presence);
    EXPECT_EQ(*B.Inventory().Q7Presence, C.Want);
  }
}

// --- the transport ---

TEST(PciReports, WithoutTransport) {
  Booted B(
      Ports{I350(1), Port("00:03.0", 3, Card({{{"id", "10b5:8747"}, {"behind", json::array()}}}))},
      {{"ipmi_transport", false}});
  // With no transport, no exchange reaches the BMC.
  EXPECT_TRUE(B.S.TheBmc.Transcript().empty());
  const auto Lines = B.Lines();
  // The I350 addresses are still read and printed; the slot and presence lines still appear.
  EXPECT_TRUE(HasLine(Lines, "[VYR] I350 mac MacAddr1H A0,36,9F,11"));
  EXPECT_TRUE(HasLine(Lines, "[VYR] sot1 secondary BusNumber 1"));
  EXPECT_TRUE(HasLine(Lines, "[VYR] Q7 present info 1"));
  // Without a transport, no send is attempted and no identity line is printed.
  for (const auto& L : Lines) {
    EXPECT_EQ(L.find("Send"), std::string::npos) << L;
    EXPECT_EQ(L.find("I350ID"), std::string::npos) << L;
  }
}

TEST(PciReports, FailedSendsDoNotStopTheWalk) {
  struct Case {
    const char* Fault;
    const char* Reply; // as printed
  } Cases[] = {{"error", "Device Error ,0,0,0,0"}, {"one_byte", "Success ,C1,0,0,0"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Fault);
    // Every report command fails the same way within a case.
    json Faults = {
        {"pcie_identity", C.Fault}, {"mac_addresses", C.Fault}, {"q7_presence", C.Fault}};
    Booted B(Ports{I350(1), Port("00:01.0", 1, X520("90:e2:ba:00:00:01")),
                   Port("80:01.0", 4, X520("90:e2:ba:00:00:21"))},
             {{"bmc", {{"faults", Faults}}}});
    // Each report is still made once per device. The onboard device and both cards give three
    // identity records and three address records, and one presence record goes out.
    EXPECT_EQ(B.Sent("pcie_identity").size(), 3u);
    EXPECT_EQ(B.Sent("mac_addresses").size(), 3u);
    EXPECT_EQ(B.Sent("q7_presence").size(), 1u);
    const auto Lines = B.Lines();
    // A one-byte answer still prints as Success, with its byte C1 followed by zeros.
    EXPECT_TRUE(HasLine(Lines, std::string("[VYR] Send I350ID to BMC:") + C.Reply));
    EXPECT_TRUE(HasLine(
        Lines, std::string("[VYR] Send PCIeID Bus 80  Device 1 Function 0 to BMC:") + C.Reply));
    EXPECT_TRUE(HasLine(Lines, std::string("[VYR] Send Q7 info to BMC:") + C.Reply));
  }
}

// The default board: what `./run` shows as the BMC's inventory.
TEST(PciReports, DefaultBoardInventory) {
  // Loads the board file kept with the sources and checks that the BMC's inventory page shows each
  // text.
  sim::Session S(sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json"), VYR_MODULE_DIR);
  S.Run();
  const std::string Page = S.TheBmc.Service<sim::PcieInventory>().Page();
  for (const char* Text :
       {"onboard  0      8086:1521", "8086:10FB      103C:17D3", "8086:1572      8086:0004",
        "1000:0097      1000:30E0", "onboard  4     a0:36:9f:6c:10:43",
        "1        2     90:e2:ba:8d:4e:21", "slot 1 (root port 00:03.0)  Q7 card present"}) {
    EXPECT_NE(Page.find(Text), std::string::npos) << Text << "\n" << Page;
  }
}

} // namespace
