// The bytes of IPMI over LAN: the RMCP header, ASF presence ping and pong, the IPMI v1.5 session
// wrapper and the IPMI message inside it. Parsing never trusts a length field: every parser
// returns nothing for a packet that is short, long or inconsistent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::lan {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRmcpVersion = 0x06;
constexpr uint8_t kRmcpNoAck = 0xFF; // RMCP sequence number of messages that want no ACK
constexpr uint8_t kClassAsf = 0x06;
constexpr uint8_t kClassIpmi = 0x07;
constexpr uint32_t kAsfEnterprise = 4542;
constexpr uint8_t kAsfPresencePing = 0x80;
constexpr uint8_t kAsfPresencePong = 0x40;

constexpr uint8_t kBmcAddress = 0x20;

enum class AuthType : uint8_t { None = 0, Md2 = 1, Md5 = 2, Password = 4, Oem = 5 };

struct RmcpHeader {
  uint8_t Sequence = kRmcpNoAck;
  uint8_t Class = 0; // bits 4..0
  bool Ack = false;  // bit 7 of the class byte
};

// The RMCP header; Body is what follows it.
std::optional<RmcpHeader> ParseRmcp(const Bytes& Packet, Bytes& Body);
Bytes RmcpBytes(const RmcpHeader& H);

struct AsfMessage {
  uint32_t Enterprise = 0;
  uint8_t Type = 0;
  uint8_t Tag = 0;
  Bytes Data;
};
std::optional<AsfMessage> ParseAsf(const Bytes& Body);
// The pong that answers a presence ping: IPMI supported, no ASF security extensions.
Bytes PresencePong(uint8_t RmcpSequence, uint8_t Tag);
Bytes RmcpAck(const RmcpHeader& Of);

// The IPMI v1.5 session wrapper.
struct SessionHeader {
  AuthType Auth = AuthType::None;
  uint32_t Sequence = 0;
  uint32_t SessionId = 0;
  std::array<uint8_t, 16> AuthCode{}; // present on the wire unless Auth is None
  Bytes Message;                      // the IPMI message
};
std::optional<SessionHeader> ParseSession(const Bytes& Body);
// The whole packet, RMCP header first, with the legacy pad byte where old NICs need it.
Bytes SessionPacket(const SessionHeader& S);

// One IPMI message on the LAN: requester and responder addresses, sequence and checksums.
struct IpmiMessage {
  uint8_t RsAddr = kBmcAddress;
  uint8_t NetFn = 0;
  uint8_t RsLun = 0;
  uint8_t RqAddr = 0;
  uint8_t RqSeq = 0;
  uint8_t RqLun = 0;
  uint8_t Cmd = 0;
  Bytes Data;
};
// Nothing when either checksum is wrong or the message is shorter than its fixed fields.
std::optional<IpmiMessage> ParseRequest(const Bytes& Message);
// The response to Request: completion code first, then Data.
Bytes ResponseBytes(const IpmiMessage& Request, uint8_t CompletionCode, const Bytes& Data);
// A request's bytes, as a console sends it (the tests and the fuzz seeds build these).
Bytes RequestBytes(const IpmiMessage& M);

uint8_t Checksum(const uint8_t* Data, size_t Size);

// The IPMI v1.5 authentication code of a message: MD5 over password, session ID, the message,
// session sequence number and password; the password itself for straight-password sessions;
// zeros for none.
std::array<uint8_t, 16> AuthCode(AuthType Auth, const std::array<uint8_t, 16>& Password,
                                 uint32_t SessionId, const Bytes& Message, uint32_t Sequence);

uint32_t Le32(const uint8_t* P);
void PutLe32(Bytes& Out, uint32_t V);

} // namespace sim::lan
