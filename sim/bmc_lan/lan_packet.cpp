/*
 * Builds and parses IPMI-over-LAN bytes one layer at a time. ParseRmcp strips the 4-byte RMCP
 * header, then ParseAsf or ParseSession reads the body, and ParseRequest reads the IPMI message
 * carried in a session. The builders work the same layers from the inside out: MessageBytes adds
 * both checksums, and SessionPacket and PresencePong put the RMCP header first. Session fields are
 * little-endian while ASF enterprise numbers are big-endian, hence the two pairs of helpers.
 * AuthCode produces the 16-byte code that both ends place in the session header.
 */
#include "sim/bmc_lan/lan_packet.h"

#include <openssl/evp.h>

namespace sim::lan {

uint32_t Le32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

void PutLe32(Bytes& Out, uint32_t V) {
  for (int I = 0; I < 4; I++)
    Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

static uint32_t Be32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | uint32_t(P[3]);
}

static void PutBe32(Bytes& Out, uint32_t V) {
  for (int I = 3; I >= 0; I--)
    Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

uint8_t Checksum(const uint8_t* Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Size; I++)
    Sum = static_cast<uint8_t>(Sum + Data[I]);
  // This is the two's complement of the byte sum, so the data plus its checksum sum to 0 mod 256.
  // For example, 0x20 and 0x18 sum to 0x38, the checksum is 0xC8, and 0x38 + 0xC8 = 0x100.
  return static_cast<uint8_t>(-Sum);
}

std::optional<RmcpHeader> ParseRmcp(const Bytes& Packet, Bytes& Body) {
  if (Packet.size() < 4 || Packet[0] != kRmcpVersion)
    return std::nullopt;
  RmcpHeader H;
  H.Sequence = Packet[2];
  // Only bits 4..0 (class) and bit 7 (ack) are kept. Bits 5 and 6 and the reserved byte 1 are
  // ignored.
  H.Class = Packet[3] & 0x1F;
  H.Ack = (Packet[3] & 0x80) != 0;
  Body.assign(Packet.begin() + 4, Packet.end());
  return H;
}

Bytes RmcpBytes(const RmcpHeader& H) {
  return {kRmcpVersion, 0x00, H.Sequence, static_cast<uint8_t>(H.Class | (H.Ack ? 0x80 : 0))};
}

std::optional<AsfMessage> ParseAsf(const Bytes& Body) {
  if (Body.size() < 8)
    return std::nullopt;
  AsfMessage M;
  M.Enterprise = Be32(Body.data());
  M.Type = Body[4];
  M.Tag = Body[5];
  const size_t Length = Body[7];
  // Body[6] is not checked, and the length in Body[7] must match exactly; a Length of 0 requires
  // an 8-byte body.
  if (Body.size() != 8 + Length)
    return std::nullopt;
  M.Data.assign(Body.begin() + 8, Body.end());
  return M;
}

Bytes PresencePong(uint8_t RmcpSequence, uint8_t Tag) {
  Bytes Out = RmcpBytes({RmcpSequence, kClassAsf, false});
  PutBe32(Out, kAsfEnterprise);
  // The data length 0x10 counts the 16 bytes that follow: 4 enterprise, 4 OEM, 1 entities, 1
  // interactions and 6 reserved.
  Out.insert(Out.end(), {kAsfPresencePong, Tag, 0x00, 0x10});
  PutBe32(Out, kAsfEnterprise);
  PutBe32(Out, 0);     // OEM-defined
  Out.push_back(0x81); // supported entities: IPMI, ASF version 1.0
  Out.push_back(0x00); // supported interactions: no RMCP security extensions, no DASH
  Out.insert(Out.end(), 6, 0x00);
  return Out;
}

Bytes RmcpAck(const RmcpHeader& Of) {
  return RmcpBytes({Of.Sequence, Of.Class, true});
}

std::optional<SessionHeader> ParseSession(const Bytes& Body) {
  if (Body.size() < 10)
    return std::nullopt;
  SessionHeader S;
  const uint8_t Auth = Body[0];
  if (Auth != 0 && Auth != 1 && Auth != 2 && Auth != 4 && Auth != 5)
    return std::nullopt; // 6 is the RMCP+ format, anything else is no session header at all
  S.Auth = static_cast<AuthType>(Auth);
  S.Sequence = Le32(&Body[1]);
  S.SessionId = Le32(&Body[5]);
  size_t At = 9;
  if (S.Auth != AuthType::None) {
    // Room is needed for the 16 code bytes plus the length byte that follows them.
    if (Body.size() < At + 16 + 1)
      return std::nullopt;
    std::copy(Body.begin() + At, Body.begin() + At + 16, S.AuthCode.begin());
    At += 16;
  }
  const size_t Length = Body[At++];
  // The message fills the rest, but for one optional legacy pad byte.
  if (Body.size() != At + Length && Body.size() != At + Length + 1)
    return std::nullopt;
  S.Message.assign(Body.begin() + At, Body.begin() + At + Length);
  return S;
}

Bytes SessionPacket(const SessionHeader& S) {
  Bytes Out = RmcpBytes({kRmcpNoAck, kClassIpmi, false});
  Out.push_back(static_cast<uint8_t>(S.Auth));
  PutLe32(Out, S.Sequence);
  PutLe32(Out, S.SessionId);
  if (S.Auth != AuthType::None)
    Out.insert(Out.end(), S.AuthCode.begin(), S.AuthCode.end());
  Out.push_back(static_cast<uint8_t>(S.Message.size()));
  Out.insert(Out.end(), S.Message.begin(), S.Message.end());
  // Some older LAN controllers mishandle packets of exactly these lengths.
  const size_t N = Out.size();
  // The pad byte sits past the message length, and ParseSession tolerates exactly one such extra
  // byte.
  if (N == 56 || N == 84 || N == 112 || N == 128 || N == 156)
    Out.push_back(0x00);
  return Out;
}

std::optional<IpmiMessage> ParseRequest(const Bytes& B) {
  // Seven bytes is the minimum: six header bytes plus the trailing checksum. The second checksum
  // covers B[3] up to, but not including, the last byte, so a 7-byte message has empty Data.
  if (B.size() < 7 || Checksum(B.data(), 2) != B[2] || Checksum(&B[3], B.size() - 4) != B.back())
    return std::nullopt;
  IpmiMessage M;
  M.RsAddr = B[0];
  M.NetFn = B[1] >> 2;
  M.RsLun = B[1] & 3;
  M.RqAddr = B[3];
  M.RqSeq = B[4] >> 2;
  M.RqLun = B[4] & 3;
  M.Cmd = B[5];
  M.Data.assign(B.begin() + 6, B.end() - 1);
  return M;
}

static Bytes MessageBytes(uint8_t ToAddr, uint8_t NetFnLun, uint8_t FromAddr, uint8_t SeqLun,
                          uint8_t Cmd, const Bytes& Data) {
  Bytes Out = {ToAddr, NetFnLun};
  Out.push_back(Checksum(Out.data(), 2));
  Out.insert(Out.end(), {FromAddr, SeqLun, Cmd});
  Out.insert(Out.end(), Data.begin(), Data.end());
  // The second checksum starts after the first one, at index 3, and runs to the current end.
  Out.push_back(Checksum(&Out[3], Out.size() - 3));
  return Out;
}

Bytes ResponseBytes(const IpmiMessage& Rq, uint8_t CompletionCode, const Bytes& Data) {
  Bytes Payload = {CompletionCode};
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  // Addresses swap, and the NetFn gets bit 0 set, so request NetFn 0x06 becomes 0x07 and its byte
  // 0x1C. The requester's sequence is echoed alongside the responder's LUN.
  return MessageBytes(Rq.RqAddr, static_cast<uint8_t>((Rq.NetFn | 1) << 2 | Rq.RqLun), Rq.RsAddr,
                      static_cast<uint8_t>(Rq.RqSeq << 2 | Rq.RsLun), Rq.Cmd, Payload);
}

Bytes RequestBytes(const IpmiMessage& M) {
  return MessageBytes(M.RsAddr, static_cast<uint8_t>(M.NetFn << 2 | M.RsLun), M.RqAddr,
                      static_cast<uint8_t>(M.RqSeq << 2 | M.RqLun), M.Cmd, M.Data);
}

std::array<uint8_t, 16> AuthCode(AuthType Auth, const std::array<uint8_t, 16>& Password,
                                 uint32_t SessionId, const Bytes& Message, uint32_t Sequence) {
  std::array<uint8_t, 16> Code{};
  // Md2 and Oem fall through to the all-zero code, just like None.
  if (Auth == AuthType::Password) {
    return Password;
  }
  if (Auth != AuthType::Md5) {
    return Code;
  }
  // Digest input order: 16-byte password, session ID (LE), message, sequence (LE), then the
  // password again.
  Bytes In(Password.begin(), Password.end());
  PutLe32(In, SessionId);
  In.insert(In.end(), Message.begin(), Message.end());
  PutLe32(In, Sequence);
  In.insert(In.end(), Password.begin(), Password.end());
  unsigned int Size = 0;
  EVP_Digest(In.data(), In.size(), Code.data(), &Size, EVP_md5(), nullptr);
  return Code;
}

} // namespace sim::lan
