// Debian's ipmitool, run as an operator would, against the LAN channel on a loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>

#include "sim/bmc/boot_services.h"
#include "sim/bmc/chassis_services.h"
#include "sim/bmc_lan/udp_listener.h"

namespace {

using namespace sim::lan;

struct IpmitoolFixture : ::testing::Test {
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::Bmc TheBmc{TheClock, TheLog};
  // The user name and password match the -U and -P that Ipmitool passes, and offering None besides
  // Md5 lets the "-A NONE" run in RawOemCommandsAndDeviceIdAnswer open a session.
  LanConfig Config = [] {
    LanConfig C;
    C.UserName = "operator1";
    C.Password = "s3cret";
    C.AuthTypes = {AuthType::None, AuthType::Md5};
    return C;
  }();
  LanServer Server{TheBmc, Config};
  // Port 0 lets the system choose a free port; Ipmitool reads it back through Listener.Port() for
  // each command line.
  UdpListener Listener{"127.0.0.1:0", Server};
  std::mutex Lock; // the BMC is served on its own thread
  std::atomic<bool> Stop{false};
  std::vector<std::string> Notes;
  std::thread Serving;

  void SetUp() override {
    Server.Note = [this](const std::string& Line) { Notes.push_back(Line); };
    // The 50 ms poll timeout makes the loop recheck Stop at least that often, so TearDown's join
    // returns soon. The lock is held only while a ready datagram is served, so test-thread reads
    // through Lock never overlap a request.
    Serving = std::thread([this] {
      while (!Stop) {
        pollfd P{Listener.Fd(), POLLIN, 0};
        if (poll(&P, 1, 50) > 0) {
          std::lock_guard<std::mutex> G(Lock);
          Listener.ServeReady();
        }
      }
    });
  }
  void TearDown() override {
    // Stop must be set before join, or the serving loop would never end and join would block.
    Stop = true;
    Serving.join();
  }

  struct Run {
    int Status;
    std::string Output;
  };
  // ipmitool with the channel's address and credentials; Extra comes before the command.
  Run Ipmitool(const std::string& Command, const std::string& Extra = "") {
    const std::string Line = "ipmitool -I lan -H 127.0.0.1 -p " + std::to_string(Listener.Port()) +
                             " -U operator1 -P s3cret -N 1 -R 2 " + Extra + " " + Command + " 2>&1";
    FILE* P = popen(Line.c_str(), "r");
    Run R{-1, ""};
    char Buffer[512];
    while (fgets(Buffer, sizeof(Buffer), P) != nullptr)
      R.Output += Buffer;
    const int Raw = pclose(P);
    // pclose returns a wait status; a child that did not exit normally (for example, one killed by
    // a signal) reports -1.
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    return R;
  }
  std::array<uint8_t, 5> Flags() {
    std::lock_guard<std::mutex> G(Lock);
    return TheBmc.Service<sim::ChassisBootOptions>().BootFlags;
  }
};

TEST_F(IpmitoolFixture, BootdevSetsTheFlagsTheFirmwareReadsAndBootparamShowsThem) {
  struct Case {
    const char* Command;
    uint8_t Flags;  // data byte 1: valid, persistent, UEFI
    uint8_t Device; // data byte 2: the device selector
    const char* Shown;
  };
  // Flag bits: 0x80 valid, 0x40 persistent, 0x20 EFI. So 0xE0 sets all three, and 0xA0 is a
  // one-time EFI boot.
  const Case Cases[] = {
      {"chassis bootdev pxe", 0x80, 0x04, "PXE"},
      {"chassis bootdev disk options=persistent,efiboot", 0xE0, 0x08, "Hard-Drive"},
      {"chassis bootdev bios options=efiboot", 0xA0, 0x18, "BIOS Setup"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Command);
    auto R = Ipmitool(C.Command);
    EXPECT_EQ(R.Status, 0) << R.Output;
    EXPECT_EQ(Flags()[0], C.Flags);
    EXPECT_EQ(Flags()[1], C.Device);
    R = Ipmitool("chassis bootparam get 5");
    EXPECT_EQ(R.Status, 0) << R.Output;
    char Data[32];
    // For the PXE case this expects "Boot parameter data: 8004000000", the five boot-flag bytes in
    // hex.
    std::snprintf(Data, sizeof(Data), "Boot parameter data: %02x%02x000000", C.Flags, C.Device);
    EXPECT_NE(R.Output.find(Data), std::string::npos) << R.Output;
    EXPECT_NE(R.Output.find(C.Shown), std::string::npos) << R.Output;
    EXPECT_NE(R.Output.find((C.Flags & 0x40) ? "all future boots" : "only next boot"),
              std::string::npos)
        << R.Output;
    EXPECT_NE(R.Output.find((C.Flags & 0x20) ? "BIOS EFI boot" : "BIOS PC Compatible"),
              std::string::npos)
        << R.Output;
  }
  // ipmitool wraps its writes in set-in-progress / set-complete; the firmware must not find
  // the parameters left "in progress".
  std::lock_guard<std::mutex> G(Lock);
  // Parameter 0 read back as {1, 0, 0} gives version 1, parameter 0, and data 0, meaning set
  // complete.
  EXPECT_EQ(TheBmc.Handle(0x00, 0, 0x09, {0x00, 0, 0}).Data, (std::vector<uint8_t>{1, 0, 0}));
}

TEST_F(IpmitoolFixture, RawOemCommandsAndDeviceIdAnswer) {
  {
    std::lock_guard<std::mutex> G(Lock);
    TheBmc.Configure(nlohmann::json::parse(R"({"bios_config": {"custom_id": 7,
      "reported": "01 02 03 04 05 06 07 08 09 0a 0b 0c 00 0d 01 0f 10 11 12 13 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}})"));
  }
  auto R = Ipmitool("raw 0x36 0x09 0xe6 0x2b 0x00 0x17");
  EXPECT_EQ(R.Status, 0) << R.Output;
  // The three request bytes after the sub-command are echoed, followed by custom_id 7.
  EXPECT_EQ(R.Output, " e6 2b 00 07\n");
  // The BIOS configuration the firmware last reported: header, then 42 record bytes.
  R = Ipmitool("raw 0x36 0x0b 0x3c 0x5a 0x00 0x1c");
  EXPECT_EQ(R.Status, 0) << R.Output;
  // Twelve bytes at three characters each, plus the trailing space, make 37 characters.
  EXPECT_EQ(R.Output.substr(0, 37), " 3c 5a 00 01 02 03 04 05 06 07 08 09 ");
  // An OEM sub-command nobody knows: ipmitool reports the completion code and fails.
  R = Ipmitool("raw 0x36 0x0b 0x3c 0x5a 0x00 0x7f");
  EXPECT_NE(R.Status, 0);
  // 0xc1 is the IPMI completion code for an invalid command.
  EXPECT_NE(R.Output.find("rsp=0xc1"), std::string::npos) << R.Output;

  R = Ipmitool("mc info", "-A NONE");
  EXPECT_EQ(R.Status, 0) << R.Output;
  EXPECT_NE(R.Output.find("Manufacturer ID           : 11238"), std::string::npos) << R.Output;
}

TEST_F(IpmitoolFixture, ChassisPowerAndAWrongPassword) {
  auto R = Ipmitool("chassis power cycle");
  EXPECT_EQ(R.Status, 0) << R.Output;
  R = Ipmitool("chassis power status");
  EXPECT_EQ(R.Output, "Chassis Power is on\n");
  {
    std::lock_guard<std::mutex> G(Lock);
    // The status query does not count as an action, so only the power cycle is recorded.
    EXPECT_EQ(TheBmc.Service<sim::ChassisPower>().Actions, 1);
  }

  R = Ipmitool("chassis bootdev pxe", "-P wrong");
  EXPECT_NE(R.Status, 0);
  EXPECT_NE(R.Output.find("Unable to establish"), std::string::npos) << R.Output;
  // The refused login never reached the boot options, so flag byte 0 is still 0.
  EXPECT_EQ(Flags()[0], 0);
  std::lock_guard<std::mutex> G(Lock);
  EXPECT_EQ(Server.Sessions(), 0u);
}

} // namespace
