// A remote console that speaks IPMI v1.5 over LAN to a LanServer directly, packet by packet, so
// a test can also send what a well-behaved client never would.
#pragma once

#include <optional>

#include "sim/bmc_lan/lan_server.h"

namespace vyrtest {

using sim::lan::AuthType;
using sim::lan::Bytes;

struct LanAnswer {
  sim::lan::SessionHeader Header;
  uint8_t CompletionCode = 0;
  Bytes Data;
};

class LanClient {
public:
  LanClient(sim::lan::LanServer& Server, std::string User, std::string Password)
      : Server_(Server), User_(std::move(User)) {
    std::copy(Password.begin(), Password.end(), Password_.begin());
  }

  // The packet a request makes in the current session (or outside one).
  Bytes Packet(uint8_t NetFn, uint8_t Cmd, const Bytes& Data, uint32_t Sequence) {
    sim::lan::IpmiMessage M;
    M.RqAddr = 0x81;
    M.NetFn = NetFn;
    M.Cmd = Cmd;
    M.RqSeq = RqSeq_++ & 0x3F;
    M.Data = Data;
    sim::lan::SessionHeader S;
    S.Auth = Auth;
    S.SessionId = SessionId;
    S.Sequence = Sequence;
    S.Message = sim::lan::RequestBytes(M);
    S.AuthCode = sim::lan::AuthCode(Auth, Password_, SessionId, S.Message, Sequence);
    return sim::lan::SessionPacket(S);
  }

  // Nothing when the server stays silent.
  std::optional<LanAnswer> Send(const Bytes& P) {
    const auto Out = Server_.Handle(P);
    if (Out.empty())
      return std::nullopt;
    Bytes Body;
    sim::lan::ParseRmcp(Out.at(0), Body);
    LanAnswer A;
    A.Header = sim::lan::ParseSession(Body).value();
    const Bytes& M = A.Header.Message;
    A.CompletionCode = M.at(6);
    A.Data.assign(M.begin() + 7, M.end() - 1);
    return A;
  }

  std::optional<LanAnswer> Request(uint8_t NetFn, uint8_t Cmd, const Bytes& Data = {}) {
    return Send(Packet(NetFn, Cmd, Data, SessionId == 0 ? 0 : NextSequence++));
  }

  // Challenge, activation and the privilege level; false when any step is not answered 0.
  bool Open(AuthType Type = AuthType::Md5, uint8_t Privilege = 4) {
    Auth = AuthType::None;
    SessionId = 0;
    Bytes Name(16, 0);
    std::copy(User_.begin(), User_.end(), Name.begin());
    Bytes Rq = {static_cast<uint8_t>(Type)};
    Rq.insert(Rq.end(), Name.begin(), Name.end());
    auto Challenge = Request(0x06, 0x39, Rq);
    if (!Challenge || Challenge->CompletionCode != 0)
      return false;
    Auth = Type;
    SessionId = sim::lan::Le32(Challenge->Data.data());
    Bytes Act = {static_cast<uint8_t>(Type), Privilege};
    Act.insert(Act.end(), Challenge->Data.begin() + 4, Challenge->Data.end());
    sim::lan::PutLe32(Act, 0x1000);
    auto Activated = Send(Packet(0x06, 0x3A, Act, 0));
    if (!Activated || Activated->CompletionCode != 0)
      return false;
    SessionId = sim::lan::Le32(&Activated->Data[1]);
    NextSequence = sim::lan::Le32(&Activated->Data[5]);
    auto Raised = Request(0x06, 0x3B, {Privilege});
    return Raised && Raised->CompletionCode == 0;
  }

  AuthType Auth = AuthType::None;
  uint32_t SessionId = 0;
  uint32_t NextSequence = 0;

private:
  sim::lan::LanServer& Server_;
  std::string User_;
  std::array<uint8_t, 16> Password_{};
  uint8_t RqSeq_ = 1;
};

} // namespace vyrtest
