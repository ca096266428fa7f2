/*
 * Runs IPMI v1.5 LAN sessions on top of the packet helpers. Handle answers ASF pings itself and
 * passes IPMI packets to HandleIpmi. HandleIpmi first expires stale state, then routes by session
 * ID: 0 goes to the two pre-session commands, a pending temporary ID goes to Activate, and an open
 * session goes to InSession after its auth type, auth code and sequence number pass. Get Session
 * Challenge stores a Pending entry under a random temporary ID; Activate spends that entry and
 * creates a Session with a fresh ID. InSession handles the session commands itself and sends every
 * other command to Dispatch or, without one, to Direct.
 */
#include "sim/bmc_lan/lan_server.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "sim/board/board_format.h"

namespace sim::lan {

namespace {

constexpr uint8_t kNetFnApp = 0x06;
constexpr uint8_t kNetFnChassis = 0x00;
constexpr uint8_t kCmdGetChannelAuthCaps = 0x38;
constexpr uint8_t kCmdGetSessionChallenge = 0x39;
constexpr uint8_t kCmdActivateSession = 0x3A;
constexpr uint8_t kCmdSetSessionPrivilege = 0x3B;
constexpr uint8_t kCmdCloseSession = 0x3C;
constexpr uint8_t kLanChannel = 1;
// At most this many challenges wait for activation; a new one evicts the oldest.
constexpr size_t kMaxPending = 8;
// Matches the 8 bits of InboundSeen used by TakeSequence.
constexpr uint32_t kSequenceWindow = 8;

// Completion codes.
constexpr uint8_t kCcInvalidField = 0xCC;
constexpr uint8_t kCcLength = 0xC7;
constexpr uint8_t kCcPrivilege = 0xD4;
constexpr uint8_t kCcTooLong = 0xCA;

// The level a command needs; the session commands themselves need only Callback.
uint8_t NeededPrivilege(uint8_t NetFn, uint8_t Cmd) {
  // Covers commands 0x38 through 0x3C.
  if (NetFn == kNetFnApp && Cmd >= kCmdGetChannelAuthCaps && Cmd <= kCmdCloseSession)
    return Callback;
  if (NetFn == kNetFnApp && Cmd == 0x01)
    return User; // Get Device ID
  if (NetFn == kNetFnChassis && Cmd == 0x01)
    return User; // Get Chassis Status
  // Any command not listed needs Operator.
  return Operator;
}

uint8_t ParsePrivilege(const std::string& Name) {
  if (Name == "user")
    return User;
  if (Name == "operator")
    return Operator;
  if (Name == "administrator")
    return Administrator;
  // Names are compared exactly, so case matters.
  throw std::runtime_error("bmc.lan.privilege: \"" + Name +
                           "\" is not user, operator or administrator");
}

std::string Hex32(uint32_t V) {
  char T[16];
  std::snprintf(T, sizeof(T), "0x%08x", V);
  return T;
}

} // namespace

LanConfig LanConfig::FromJson(const nlohmann::json& BmcSection) {
  LanConfig C;
  // Without a "lan" key every default stands.
  if (!BmcSection.contains("lan"))
    return C;
  const auto& L = BmcSection["lan"];
  CheckKeys(L,
            {"user", "password", "privilege", "auth_types", "sessions", "session_timeout_seconds"},
            "bmc.lan");
  C.UserName = L.value("user", C.UserName);
  C.Password = L.value("password", C.Password);
  // The 16-character limit exists because the name and password are copied into 16-byte arrays
  // (Password_ and SessionChallenge's Name).
  if (C.UserName.size() > 16 || C.Password.size() > 16)
    throw std::runtime_error("bmc.lan: user name and password take at most 16 characters");
  if (C.UserName.empty())
    throw std::runtime_error("bmc.lan: the user needs a name");
  if (L.contains("privilege"))
    C.MaxPrivilege = ParsePrivilege(L["privilege"].get<std::string>());
  if (L.contains("auth_types")) {
    // A given list replaces the defaults entirely; an empty list leaves no type that
    // SessionChallenge accepts.
    C.AuthTypes.clear();
    for (const auto& T : L["auth_types"]) {
      const auto Name = T.get<std::string>();
      if (Name == "none")
        C.AuthTypes.insert(AuthType::None);
      else if (Name == "md5")
        C.AuthTypes.insert(AuthType::Md5);
      else
        throw std::runtime_error("bmc.lan.auth_types: \"" + Name + "\" is not none or md5");
    }
  }
  C.SessionSlots = L.value("sessions", C.SessionSlots);
  C.SessionTimeoutSeconds = L.value("session_timeout_seconds", C.SessionTimeoutSeconds);
  return C;
}

LanServer::LanServer(Bmc& B, LanConfig C, std::function<double()> Now)
    : Bmc_(B), Config_(std::move(C)), Now_(std::move(Now)) {
  // Copies the password into the first bytes of the 16-byte key passed to AuthCode.
  std::copy(Config_.Password.begin(), Config_.Password.end(), Password_.begin());
  // Now_ can be injected; the default is steady-clock time in seconds.
  if (!Now_) {
    Now_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

void LanServer::Drop(const std::string& Why) {
  if (Note)
    Note("dropped: " + Why);
}

uint32_t LanServer::NewId() {
  uint32_t Id = 0;
  // Rerolls until the ID is nonzero and used by no open or pending session, since ID 0 marks
  // messages sent outside a session.
  while (Id == 0 || Sessions_.count(Id) != 0 || Pending_.count(Id) != 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&Id), sizeof(Id)) != 1)
      throw std::runtime_error("no random bytes for a session ID");
  }
  return Id;
}

void LanServer::Expire() {
  const double T = Now_();
  // Pending challenges vanish silently, while expired sessions are noted; both expire only when
  // strictly past the timeout.
  std::erase_if(Pending_,
                [&](const auto& P) { return T - P.second.Issued > Config_.SessionTimeoutSeconds; });
  for (auto It = Sessions_.begin(); It != Sessions_.end();) {
    if (T - It->second.LastUsed > Config_.SessionTimeoutSeconds) {
      if (Note)
        Note("session " + Hex32(It->first) + " closed: idle too long");
      It = Sessions_.erase(It);
    } else {
      ++It;
    }
  }
}

std::vector<Bytes> LanServer::Handle(const Bytes& Packet) {
  Bytes Body;
  const auto Rmcp = ParseRmcp(Packet, Body);
  if (!Rmcp) {
    Drop("not an RMCP packet");
    return {};
  }
  // Acks are ignored.
  if (Rmcp->Ack)
    return {}; // an acknowledgement of ours: nothing to answer
  if (Rmcp->Class == kClassAsf) {
    const auto Asf = ParseAsf(Body);
    if (!Asf || Asf->Enterprise != kAsfEnterprise) {
      Drop("malformed ASF message");
      return {};
    }
    std::vector<Bytes> Out;
    // An RMCP ack is sent only when the sender's sequence is not kRmcpNoAck, and it goes out
    // before the pong.
    if (Rmcp->Sequence != kRmcpNoAck)
      Out.push_back(RmcpAck(*Rmcp));
    if (Asf->Type == kAsfPresencePing)
      Out.push_back(PresencePong(Rmcp->Sequence, Asf->Tag));
    return Out;
  }
  if (Rmcp->Class != kClassIpmi) {
    Drop("RMCP class " + std::to_string(Rmcp->Class));
    return {};
  }
  return HandleIpmi(Body);
}

std::vector<Bytes> LanServer::HandleIpmi(const Bytes& Body) {
  // Expiry runs only here, so timeouts take effect when the next IPMI packet arrives.
  Expire();
  const auto S = ParseSession(Body);
  if (!S) {
    Drop("malformed session header");
    return {};
  }
  const auto M = ParseRequest(S->Message);
  if (!M) {
    Drop("IPMI message too short or with a wrong checksum");
    return {};
  }
  if (S->SessionId == 0) {
    Bytes Out = OutsideSession(*S, *M);
    return Out.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{Out};
  }
  // NewId keeps pending and open IDs apart, so this check cannot shadow a session.
  if (Pending_.count(S->SessionId) != 0) {
    Bytes Out = Activate(*S, *M, S->SessionId);
    return Out.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{Out};
  }
  auto It = Sessions_.find(S->SessionId);
  if (It == Sessions_.end()) {
    Drop("unknown session " + Hex32(S->SessionId));
    return {};
  }
  Session& Ses = It->second;
  if (S->Auth != Ses.Auth) {
    Drop("authentication type of session " + Hex32(Ses.Id) + " not used");
    return {};
  }
  const auto Code = AuthCode(Ses.Auth, Password_, Ses.Id, S->Message, S->Sequence);
  // CRYPTO_memcmp takes the same time whichever byte differs.
  if (CRYPTO_memcmp(Code.data(), S->AuthCode.data(), Code.size()) != 0) {
    Drop("wrong authentication code in session " + Hex32(Ses.Id));
    return {};
  }
  // The sequence is checked only after authentication, so a forged packet cannot move the window.
  if (!TakeSequence(Ses, S->Sequence)) {
    Drop("sequence number " + Hex32(S->Sequence) + " replayed or out of window in session " +
         Hex32(Ses.Id));
    return {};
  }
  Ses.LastUsed = Now_();
  Bytes Out = InSession(Ses, *M);
  return Out.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{Out};
}

bool LanServer::TakeSequence(Session& Ses, uint32_t Seq) {
  if (Seq == 0)
    return false;
  // The unsigned subtraction wraps, so the window works across 0xFFFFFFFF. Bit k of InboundSeen
  // means InboundHighest - (k + 1) was taken. For example, with highest 100, seq 103 gives Ahead
  // 3, and 100 lands on bit 2. Then 101 gives Behind 2; its bit 1 is clear, so it is accepted and
  // set. A second 100 is rejected.
  const uint32_t Ahead = Seq - Ses.InboundHighest;
  if (Ahead >= 1 && Ahead <= kSequenceWindow) {
    // The old highest moves to bit Ahead - 1; what falls out of the window is forgotten.
    Ses.InboundSeen =
        static_cast<uint8_t>((uint32_t(Ses.InboundSeen) << Ahead) | 1u << (Ahead - 1));
    Ses.InboundHighest = Seq;
    return true;
  }
  const uint32_t Behind = Ses.InboundHighest - Seq; // 0 is a replay of the highest
  if (Behind >= 1 && Behind <= kSequenceWindow && (Ses.InboundSeen & (1u << (Behind - 1))) == 0) {
    Ses.InboundSeen |= static_cast<uint8_t>(1u << (Behind - 1));
    return true;
  }
  return false;
}

Bytes LanServer::Reply(uint32_t SessionId, AuthType Auth, uint32_t Sequence, const IpmiMessage& M,
                       uint8_t Cc, const Bytes& Data) {
  SessionHeader Out;
  Out.Auth = Auth;
  Out.SessionId = SessionId;
  Out.Sequence = Sequence;
  Out.Message = ResponseBytes(M, Cc, Data);
  // The one-byte message length caps the message at 255 bytes, so a larger reply becomes
  // completion code 0xCA with no data.
  if (Out.Message.size() > 255)
    Out.Message = ResponseBytes(M, kCcTooLong, {});
  // The code covers the final message bytes, exactly as the receiver recomputes it.
  Out.AuthCode = AuthCode(Auth, Password_, SessionId, Out.Message, Sequence);
  return SessionPacket(Out);
}

Bytes LanServer::OutsideSession(const SessionHeader& S, const IpmiMessage& M) {
  // Outside a session only unauthenticated Get Channel Auth Capabilities and Get Session Challenge
  // are accepted; anything else is dropped without a reply.
  if (S.Auth != AuthType::None || M.NetFn != kNetFnApp ||
      (M.Cmd != kCmdGetChannelAuthCaps && M.Cmd != kCmdGetSessionChallenge)) {
    char T[64];
    std::snprintf(T, sizeof(T), "NetFn 0x%02x Cmd 0x%02x outside a session", M.NetFn, M.Cmd);
    Drop(T);
    return {};
  }
  uint8_t Cc = 0;
  const Bytes Data =
      M.Cmd == kCmdGetChannelAuthCaps ? ChannelAuthCapabilities(M, Cc) : SessionChallenge(M, Cc);
  return Reply(0, AuthType::None, 0, M, Cc, Data);
}

Bytes LanServer::ChannelAuthCapabilities(const IpmiMessage& M, uint8_t& Cc) {
  if (M.Data.size() != 2) {
    Cc = kCcLength;
    return {};
  }
  const uint8_t Channel = M.Data[0] & 0x0F;
  const uint8_t Level = M.Data[1] & 0x0F;
  // In IPMI, channel 0x0E means the channel the request arrived on.
  if ((Channel != 0x0E && Channel != kLanChannel) || Level < Callback || Level > Oem) {
    Cc = kCcInvalidField;
    return {};
  }
  uint8_t Types = 0;
  // One bit per enabled type: None and Md5 give bits 0 and 2, that is 0x05.
  for (AuthType T : Config_.AuthTypes)
    Types |= static_cast<uint8_t>(1u << static_cast<uint8_t>(T));
  // Per-message and user-level authentication on, named users only; IPMI v1.5 only.
  return {kLanChannel, Types, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
}

Bytes LanServer::SessionChallenge(const IpmiMessage& M, uint8_t& Cc) {
  // Seventeen bytes: the auth type byte plus a 16-byte user name.
  if (M.Data.size() != 17) {
    Cc = kCcLength;
    return {};
  }
  const auto Auth = static_cast<AuthType>(M.Data[0] & 0x0F);
  if (Config_.AuthTypes.count(Auth) == 0) {
    Cc = kCcInvalidField;
    return {};
  }
  std::array<uint8_t, 16> Name{};
  std::copy(Config_.UserName.begin(), Config_.UserName.end(), Name.begin());
  // The configured name is zero-padded to 16 bytes and compared exactly.
  if (!std::equal(Name.begin(), Name.end(), M.Data.begin() + 1)) {
    const bool Null = std::all_of(M.Data.begin() + 1, M.Data.end(), [](uint8_t B) { return !B; });
    Cc = Null ? 0x82 : 0x81; // null user names not enabled : invalid user name
    return {};
  }
  // Evicting the oldest keeps a flood of challenges from growing Pending_.
  if (Pending_.size() >= kMaxPending) {
    auto Oldest = std::min_element(Pending_.begin(), Pending_.end(), [](auto& A, auto& B) {
      return A.second.Issued < B.second.Issued;
    });
    Pending_.erase(Oldest);
  }
  Pending P{{}, Auth, Now_()};
  if (RAND_bytes(P.Challenge.data(), P.Challenge.size()) != 1)
    throw std::runtime_error("no random bytes for a challenge");
  const uint32_t TempId = NewId();
  Pending_[TempId] = P;
  Bytes Out;
  // The response carries the temporary ID (LE) followed by the 16-byte challenge.
  PutLe32(Out, TempId);
  Out.insert(Out.end(), P.Challenge.begin(), P.Challenge.end());
  return Out;
}

Bytes LanServer::Activate(const SessionHeader& S, const IpmiMessage& M, uint32_t TempId) {
  // Taken by copy because the entry may be erased further down.
  const Pending P = Pending_.at(TempId);
  // Misuse is dropped, but the pending entry stays.
  if (M.NetFn != kNetFnApp || M.Cmd != kCmdActivateSession || S.Auth != P.Auth) {
    Drop("temporary session " + Hex32(TempId) + " used for anything but its activation");
    return {};
  }
  // The temporary ID stands in as the session ID in the auth code.
  const auto Code = AuthCode(S.Auth, Password_, TempId, S.Message, S.Sequence);
  if (CRYPTO_memcmp(Code.data(), S.AuthCode.data(), Code.size()) != 0) {
    Drop("Activate Session with a wrong password for temporary session " + Hex32(TempId));
    return {};
  }
  auto Answer = [&](uint8_t Cc, const Bytes& Data) {
    return Reply(TempId, S.Auth, 0, M, Cc, Data);
  };
  // Twenty-two bytes: auth type, privilege, the 16-byte challenge at offset 2, and the outbound
  // sequence at offset 18.
  if (M.Data.size() != 22)
    return Answer(kCcLength, {});
  if (static_cast<AuthType>(M.Data[0] & 0x0F) != P.Auth ||
      !std::equal(P.Challenge.begin(), P.Challenge.end(), M.Data.begin() + 2)) {
    // The challenge is spent either way: it cannot be guessed at again.
    Pending_.erase(TempId);
    return Answer(kCcInvalidField, {});
  }
  const uint8_t Wanted = M.Data[1] & 0x0F;
  // Level 0 is not accepted here.
  if (Wanted < Callback || Wanted > Oem)
    return Answer(kCcInvalidField, {});
  if (Wanted > Config_.MaxPrivilege)
    return Answer(0x86, {}); // requested maximum privilege exceeds the user's limit
  const uint32_t Outbound = Le32(&M.Data[18]);
  if (Outbound == 0)
    return Answer(0x84, {}); // invalid session sequence number
  // The pending entry is still kept at this point, so a client refused for length, privilege,
  // sequence or slots can retry with the same challenge.
  if (Sessions_.size() >= Config_.SessionSlots)
    return Answer(0x81, {}); // no session slot available
  Pending_.erase(TempId);

  Session Ses;
  Ses.Id = NewId();
  Ses.Auth = P.Auth;
  Ses.MaxPrivilege = Wanted;
  // A session starts at no more than User; Set Session Privilege can raise it up to MaxPrivilege.
  Ses.Privilege = std::min<uint8_t>(Wanted, User);
  uint32_t Inbound = 0;
  // The first inbound number is random, nonzero and at most 0xFFFFFF00, which leaves at least 255
  // numbers before the wrap to 0.
  while (Inbound == 0 || Inbound > 0xFFFFFF00u) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&Inbound), sizeof(Inbound)) != 1)
      throw std::runtime_error("no random bytes for a sequence number");
  }
  // With highest at start - 1 and all 8 bits set, only start and later numbers are accepted; start
  // itself has Ahead 1.
  Ses.InboundHighest = Inbound - 1;
  Ses.InboundSeen = 0xFF; // nothing below the first number is taken
  Ses.Outbound = Outbound;
  Ses.LastUsed = Now_();
  Sessions_[Ses.Id] = Ses;
  if (Note)
    Note("session " + Hex32(Ses.Id) + " opened for " + Config_.UserName);
  // Response data: auth type, new session ID (LE), first inbound sequence (LE), maximum privilege.
  Bytes Data = {static_cast<uint8_t>(Ses.Auth)};
  PutLe32(Data, Ses.Id);
  PutLe32(Data, Inbound);
  Data.push_back(Ses.MaxPrivilege);
  // This reply still carries the temporary ID and sequence 0.
  return Answer(0, Data);
}

Bytes LanServer::InSession(Session& Ses, const IpmiMessage& M) {
  // An outbound number is used for every reply, errors included, and 0 is skipped on wrap.
  const uint32_t Seq = Ses.Outbound++;
  if (Ses.Outbound == 0)
    Ses.Outbound = 1;
  const uint32_t Id = Ses.Id;
  const AuthType Auth = Ses.Auth;
  auto Answer = [&](uint8_t Cc, const Bytes& Data) { return Reply(Id, Auth, Seq, M, Cc, Data); };
  // The privilege check comes first, so a command above the current level gets 0xD4 whatever it
  // is.
  if (NeededPrivilege(M.NetFn, M.Cmd) > Ses.Privilege)
    return Answer(kCcPrivilege, {});

  if (M.NetFn == kNetFnApp && M.Cmd == kCmdGetChannelAuthCaps) {
    uint8_t Cc = 0;
    const Bytes Data = ChannelAuthCapabilities(M, Cc);
    return Answer(Cc, Data);
  }
  if (M.NetFn == kNetFnApp && (M.Cmd == kCmdGetSessionChallenge || M.Cmd == kCmdActivateSession))
    return Answer(kCcInvalidField, {}); // already in a session
  if (M.NetFn == kNetFnApp && M.Cmd == kCmdSetSessionPrivilege) {
    if (M.Data.size() != 1)
      return Answer(kCcLength, {});
    const uint8_t Level = M.Data[0] & 0x0F;
    // Level 0 only reports the current level.
    if (Level == 0)
      return Answer(0, {Ses.Privilege});
    if (Level > Oem)
      return Answer(kCcInvalidField, {});
    if (Level > Ses.MaxPrivilege)
      return Answer(0x81, {}); // exceeds the session's limit
    Ses.Privilege = Level;
    return Answer(0, {Level});
  }
  if (M.NetFn == kNetFnApp && M.Cmd == kCmdCloseSession) {
    if (M.Data.size() != 4)
      return Answer(kCcLength, {});
    const uint32_t Target = Le32(M.Data.data());
    if (Sessions_.count(Target) == 0)
      return Answer(0x87, {}); // invalid session ID
    if (Target != Id && Ses.Privilege < Administrator)
      return Answer(kCcPrivilege, {});
    // The reply is built before the erase, so a session that closes itself still gets a reply
    // authenticated under its own ID.
    Bytes Out = Answer(0, {});
    Sessions_.erase(Target); // Ses is gone when Target is this session
    if (Note)
      Note("session " + Hex32(Target) + " closed");
    return Out;
  }

  const std::string Who = "LAN session " + Hex32(Id) + " (" + Config_.UserName + ")";
  const auto R = Dispatch ? Dispatch(Who, M) : Direct(Who, M);
  // Without a reply from the BMC nothing is sent.
  if (!R)
    return {};
  // Data is sent only with completion code 0.
  return Answer(R->CompletionCode, R->CompletionCode == 0 ? R->Data : Bytes{});
}

std::optional<BmcReply> LanServer::Direct(const std::string& Who, const IpmiMessage& M) {
  // The BMC handles the request, then the exchange is recorded with either the reply data or the
  // bare completion code as its response.
  const BmcReply R = Bmc_.Handle(M.NetFn, M.RsLun, M.Cmd, M.Data, BmcChannel::Lan);
  BmcExchange E;
  E.Time = Bmc_.TheClock.Stamp();
  E.Module = Who;
  E.NetFn = M.NetFn;
  E.Lun = M.RsLun;
  E.Cmd = M.Cmd;
  E.Request = M.Data;
  E.Meaning = Bmc_.Decode(M.NetFn, M.Cmd, M.Data);
  // Unanswered requests are recorded as "no answer" and produce no reply.
  E.Outcome = !R.Answered ? "no answer" : R.CompletionCode == 0 ? "answered" : "completion code";
  E.Response = R.CompletionCode == 0 ? R.Data : Bytes{R.CompletionCode};
  Bmc_.Record(std::move(E));
  if (!R.Answered)
    return std::nullopt;
  return R;
}

} // namespace sim::lan
