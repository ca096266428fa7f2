// The BMC's LAN channel: IPMI v1.5 sessions over RMCP, and ASF presence pings. One datagram in,
// the datagrams to send back out; sockets are the caller's business (udp_listener.h), so tests
// and the fuzz target drive this directly.
//
// Outside a session only Get Channel Authentication Capabilities and Get Session Challenge are
// answered, and Activate Session for a challenge handed out. Inside a session every packet must
// carry the session's authentication type, a correct authentication code and a sequence number
// not seen before within the window; anything else is dropped without an answer, so a client
// learns nothing from a wrong password or a forged packet. Commands the session may use go to
// the BMC model, at the privilege level the session holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc.h"
#include "sim/bmc_lan/lan_packet.h"

namespace sim::lan {

// Privilege levels of the IPMI standard.
enum Privilege : uint8_t { Callback = 1, User = 2, Operator = 3, Administrator = 4, Oem = 5 };

struct LanConfig {
  std::string UserName = "admin";
  std::string Password = "vyr";
  uint8_t MaxPrivilege = Administrator;
  std::set<AuthType> AuthTypes = {AuthType::Md5};
  size_t SessionSlots = 4;
  double SessionTimeoutSeconds = 60; // an idle session is closed after this long
  // The "lan" key of a board's "bmc" section: {"user", "password", "privilege" ("user",
  // "operator", "administrator"), "auth_types" (["none", "md5"]), "sessions",
  // "session_timeout_seconds"}.
  static LanConfig FromJson(const nlohmann::json& BmcSection);
};

class LanServer {
public:
  // Now gives seconds from any fixed point (a steady clock); tests pass their own.
  LanServer(Bmc& TheBmc, LanConfig Config, std::function<double()> Now = {});

  std::vector<Bytes> Handle(const Bytes& Packet);

  size_t Sessions() const { return Sessions_.size(); }
  // Where a session's commands go: by default straight to the BMC, recorded in its transcript;
  // the BMC process routes them through its host so they reach its transcript file as well.
  // Who names the session. Nothing: the BMC stays silent.
  std::function<std::optional<BmcReply>(const std::string& Who, const IpmiMessage& M)> Dispatch;
  // One line for each packet dropped and each session opened or closed.
  std::function<void(const std::string&)> Note;

private:
  struct Pending { // a challenge handed out, waiting for Activate Session
    std::array<uint8_t, 16> Challenge;
    AuthType Auth;
    double Issued;
  };
  struct Session {
    uint32_t Id;
    AuthType Auth;
    uint8_t MaxPrivilege;
    uint8_t Privilege;
    uint32_t InboundHighest; // highest sequence number taken so far
    uint8_t InboundSeen;     // bit N: InboundHighest - 1 - N was taken
    uint32_t Outbound;       // next sequence number of our own packets
    double LastUsed;
  };

  std::vector<Bytes> HandleIpmi(const Bytes& Body);
  Bytes OutsideSession(const SessionHeader& S, const IpmiMessage& M);
  Bytes Activate(const SessionHeader& S, const IpmiMessage& M, uint32_t TempId);
  Bytes InSession(Session& Ses, const IpmiMessage& M);
  Bytes Reply(uint32_t SessionId, AuthType Auth, uint32_t Sequence, const IpmiMessage& M,
              uint8_t Cc, const Bytes& Data);
  bool TakeSequence(Session& Ses, uint32_t Sequence);
  std::optional<BmcReply> Direct(const std::string& Who, const IpmiMessage& M);
  Bytes ChannelAuthCapabilities(const IpmiMessage& M, uint8_t& Cc);
  Bytes SessionChallenge(const IpmiMessage& M, uint8_t& Cc);
  void Expire();
  void Drop(const std::string& Why);
  uint32_t NewId();

  Bmc& Bmc_;
  LanConfig Config_;
  std::array<uint8_t, 16> Password_{};
  std::function<double()> Now_;
  std::map<uint32_t, Pending> Pending_;
  std::map<uint32_t, Session> Sessions_;
};

} // namespace sim::lan
