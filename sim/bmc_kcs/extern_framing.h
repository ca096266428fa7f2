// The byte stream between QEMU's external-BMC device (ipmi-bmc-extern) and a BMC process.
//
// A message is  seq, netfn << 2 | lun, cmd, data..., checksum  followed by 0xA0; the checksum
// makes the bytes from seq to checksum sum to 0 modulo 256. A control message is a command byte
// and its argument bytes followed by 0xA1. Inside either, 0xA0, 0xA1 and 0xAA are sent as 0xAA
// followed by the byte with bit 4 set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint8_t kExternMessageEnd = 0xA0;
inline constexpr uint8_t kExternControlEnd = 0xA1;
inline constexpr uint8_t kExternEscape = 0xAA;

// Control commands, in both directions.
enum ExternControl : uint8_t {
  kExternNoAttention = 0x00,
  kExternAttention = 0x01,
  kExternAttentionIrq = 0x02,
  kExternPowerOff = 0x03,
  kExternReset = 0x04,
  kExternEnableIrq = 0x05,
  kExternDisableIrq = 0x06,
  kExternSendNmi = 0x07,
  kExternCapabilities = 0x08,
  kExternGracefulShutdown = 0x09,
  kExternVersion = 0xFF,
};

// Capability bits the host announces with kExternCapabilities.
enum ExternCapability : uint8_t {
  kExternCanPowerOff = 0x01,
  kExternCanReset = 0x02,
  kExternCanIrq = 0x04,
  kExternCanNmi = 0x08,
  kExternCanAttention = 0x10,
  kExternCanGracefulShutdown = 0x20,
};

struct ExternRequest {
  uint8_t Seq = 0;
  uint8_t NetFn = 0;
  uint8_t Lun = 0;
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
};

// Splits the incoming stream into frames. Whatever cannot be a frame is reported through
// OnError and skipped up to the next end byte; the decoder never throws and keeps no more than
// one frame's bytes.
class ExternDecoder {
public:
  std::function<void(const ExternRequest&)> OnRequest;
  std::function<void(const std::vector<uint8_t>&)> OnControl;
  std::function<void(const std::string&)> OnError;

  void Feed(const uint8_t* Bytes, size_t Count);

  // A frame longer than this is refused (IPMI messages are far shorter).
  static constexpr size_t kMaxFrame = 1024;

private:
  void EndOfFrame(bool Control);
  void Error(const std::string& Text);
  std::vector<uint8_t> Frame_;
  bool Escaped_ = false;
  bool Overlong_ = false;
};

// The frames a BMC sends: a response (the request's NetFn + 1, its sequence number and command,
// then the completion code and data) and a control message.
std::vector<uint8_t> EncodeExternResponse(const ExternRequest& Request, uint8_t CompletionCode,
                                          const std::vector<uint8_t>& Data);
// A request as the host sends it; the tests speak for QEMU with it.
std::vector<uint8_t> EncodeExternRequest(const ExternRequest& Request);
std::vector<uint8_t> EncodeExternControl(const std::vector<uint8_t>& Bytes);

} // namespace sim
