// libFuzzer target: datagrams into the LAN channel of a BMC with one open session.
//
// The input is a series of datagrams, each a length byte then that many bytes. A datagram whose
// session header names session 0xFFFFFFFF gets the open session's ID and its next sequence
// number patched in (authentication type none), so the fuzzer reaches the BMC's commands
// without guessing a random ID. For every datagram the target checks that each answer is a
// well-formed packet (RMCP header, session header, both message checksums) and that the
// channel never holds more sessions than it has slots.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/bmc_lan/lan_server.h"

namespace {

using namespace sim::lan;

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "LAN fuzz: %s\n", What);
  std::abort();
}

void CheckAnswer(const Bytes& Out) {
  Bytes Body;
  const auto Rmcp = ParseRmcp(Out, Body);
  if (!Rmcp)
    Fail("answer without an RMCP header");
  if (Rmcp->Class == kClassAsf || Rmcp->Ack)
    return;
  const auto S = ParseSession(Body);
  if (!S)
    Fail("answer with a malformed session header");
  const Bytes& M = S->Message;
  if (M.size() < 8 || Checksum(M.data(), 2) != M[2] || Checksum(&M[3], M.size() - 4) != M.back())
    Fail("answer with a bad IPMI message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::Bmc TheBmc{TheClock, TheLog};
  LanConfig Config;
  Config.UserName = "admin";
  Config.Password = "pw";
  Config.AuthTypes = {AuthType::None, AuthType::Md5};
  Config.SessionSlots = 2;
  double Now = 0;
  LanServer Server(TheBmc, Config, [&] { return Now; });

  // Open a session the way a console does.
  auto Ask = [&](uint32_t Id, uint32_t Seq, uint8_t Cmd, const Bytes& Rq) {
    IpmiMessage M;
    M.RqAddr = 0x81;
    M.NetFn = 0x06;
    M.Cmd = Cmd;
    M.Data = Rq;
    SessionHeader H;
    H.SessionId = Id;
    H.Sequence = Seq;
    H.Message = RequestBytes(M);
    const auto Out = Server.Handle(SessionPacket(H));
    Bytes Body;
    ParseRmcp(Out.at(0), Body);
    const Bytes Msg = ParseSession(Body)->Message;
    return Bytes(Msg.begin() + 7, Msg.end() - 1);
  };
  Bytes Rq = {0x00, 'a', 'd', 'm', 'i', 'n'};
  Rq.resize(17, 0);
  const Bytes Challenge = Ask(0, 0, 0x39, Rq);
  Bytes Act = {0x00, 0x04};
  Act.insert(Act.end(), Challenge.begin() + 4, Challenge.end());
  PutLe32(Act, 1);
  const Bytes Activated = Ask(Le32(Challenge.data()), 0, 0x3A, Act);
  const uint32_t Id = Le32(&Activated[1]);
  uint32_t Seq = Le32(&Activated[5]);
  Ask(Id, Seq++, 0x3B, {0x04});

  size_t At = 0;
  while (At < Size) {
    const size_t Length = Data[At++];
    Bytes Packet(Data + At, Data + std::min(Size, At + Length));
    At += Length;
    if (Packet.size() >= 13 && Packet[4] == 0 && Le32(&Packet[9]) == 0xFFFFFFFFu) {
      for (int I = 0; I < 4; I++) {
        Packet[5 + I] = static_cast<uint8_t>(Seq >> (8 * I));
        Packet[9 + I] = static_cast<uint8_t>(Id >> (8 * I));
      }
      Seq++;
    }
    for (const Bytes& Out : Server.Handle(Packet))
      CheckAnswer(Out);
    if (Server.Sessions() > Config.SessionSlots)
      Fail("more sessions than slots");
    Now += 1;
  }
  return 0;
}
