// The converter linked as a module links it, over the simulated DXE core's pool: every
// allocation is accounted, so a test sees what the converter leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/module_globals.h"
#include "common/pool.h"
#include "sim/core/dxe_core.h"
#include "tool_disk_guard/device_path_text.h"
#include "tests/support/dxe_fixture.h"

namespace device_path_test {

using Bytes = std::vector<uint8_t>;

// "02 01 0C 00" -> {0x02, 0x01, 0x0C, 0x00}
inline Bytes Hex(const std::string& Text) {
  Bytes Out;
  std::istringstream In(Text);
  for (std::string Byte; In >> Byte;) {
    Out.push_back(static_cast<uint8_t>(std::stoul(Byte, nullptr, 16)));
  }
  return Out;
}

inline std::string Narrow(const std::u16string& Text) {
  return std::string(Text.begin(), Text.end());
}

inline Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* Start = reinterpret_cast<const uint8_t*>(Path);
  return Bytes(Start, Start + PathSize(Path));
}

class Converter : public ::testing::Test, protected fixture::SimulatedDxe {
protected:
  sim::DxeCore::ModuleScope Running{Core, "converter"};

  void SetUp() override {
    ResetModuleGlobals();
    _ModuleEntryPoint(Core.CreateImageHandle("converter"), Core.SystemTable());
  }
  // Nothing the converter allocated may outlive a test but what the test itself freed.
  void TearDown() override {
    EXPECT_TRUE(Core.LeakReport().empty()) << ::testing::PrintToString(Core.LeakReport());
    EXPECT_EQ(Core.BadFrees(), 0);
  }

  // The whole path's bytes, up to and including its end node; the path is freed.
  Bytes Convert(const std::u16string& Text) {
    EFI_DEVICE_PATH_PROTOCOL* Path = TextToDevicePath(Text.c_str());
    if (Path == nullptr) {
      ADD_FAILURE() << "no path";
      return {};
    }
    EXPECT_TRUE(PathIsValid(Path));
    Bytes Out = PathBytes(Path);
    FreePool(Path);
    return Out;
  }

  // Text converts to the nodes given in hexadecimal, then the end-of-path node.
  void ExpectPath(const std::u16string& Text, const std::string& Nodes) {
    SCOPED_TRACE(Narrow(Text));
    EXPECT_EQ(Convert(Text), Hex(Nodes + " 7F FF 04 00"));
  }
};

} // namespace device_path_test
