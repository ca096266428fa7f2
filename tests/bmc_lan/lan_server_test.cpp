// The LAN channel driven packet by packet: presence ping, sessions, and what it does with bad
// or hostile input.
#include <gtest/gtest.h>

#include "sim/bmc/boot_services.h"
#include "tests/bmc_lan/lan_client.h"

namespace {

using namespace sim::lan;
using vyrtest::LanClient;

struct LanFixture : ::testing::Test {
  sim::Clock TheClock;
  sim::Log TheLog{TheClock};
  sim::Bmc TheBmc{TheClock, TheLog};
  double Now = 1000;
  LanConfig Config = [] {
    LanConfig C;
    C.UserName = "admin";
    C.Password = "secret";
    C.AuthTypes = {AuthType::None, AuthType::Md5};
    C.SessionSlots = 2;
    return C;
  }();
  LanServer Server{TheBmc, Config, [this] { return Now; }};
  LanClient Client{Server, "admin", "secret"};
};

TEST_F(LanFixture, PresencePingIsAnsweredWithAPongThatOffersIpmi) {
  // RMCP header (no ACK wanted), ASF enterprise 4542, presence ping, tag 0x5A, no data.
  const Bytes Ping = {0x06, 0x00, 0xFF, 0x06, 0x00, 0x00, 0x11, 0xBE, 0x80, 0x5A, 0x00, 0x00};
  auto Out = Server.Handle(Ping);
  ASSERT_EQ(Out.size(), 1u);
  const Bytes Pong = {0x06, 0x00, 0xFF, 0x06, 0x00, 0x00, 0x11, 0xBE, 0x40, 0x5A,
                      0x00, 0x10, 0x00, 0x00, 0x11, 0xBE, 0x00, 0x00, 0x00, 0x00,
                      0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Out[0], Pong);

  // A ping that wants an acknowledgement gets one before the pong.
  Bytes Acked = Ping;
  Acked[2] = 0x07;
  Out = Server.Handle(Acked);
  ASSERT_EQ(Out.size(), 2u);
  EXPECT_EQ(Out[0], (Bytes{0x06, 0x00, 0x07, 0x86}));
  EXPECT_EQ(Out[1][2], 0x07);
}

TEST_F(LanFixture, SessionsWithMd5AndNoneReachTheBmc) {
  for (AuthType T : {AuthType::Md5, AuthType::None}) {
    SCOPED_TRACE(static_cast<int>(T));
    ASSERT_TRUE(Client.Open(T));
    auto Id = Client.Request(0x06, 0x01);
    ASSERT_TRUE(Id);
    EXPECT_EQ(Id->CompletionCode, 0);
    EXPECT_EQ(Id->Data.size(), 11u);
    // Our answers carry the session, and a code a client can check with the same password.
    EXPECT_EQ(Id->Header.SessionId, Client.SessionId);
    EXPECT_EQ(Id->Header.Auth, T);
    std::array<uint8_t, 16> Password{};
    std::copy_n("secret", 6, Password.begin());
    EXPECT_EQ(Id->Header.AuthCode,
              AuthCode(T, Password, Client.SessionId, Id->Header.Message, Id->Header.Sequence));
    auto Closed = Client.Request(0x06, 0x3C, [&] {
      Bytes B;
      PutLe32(B, Client.SessionId);
      return B;
    }());
    ASSERT_TRUE(Closed);
    EXPECT_EQ(Closed->CompletionCode, 0);
    EXPECT_EQ(Server.Sessions(), 0u);
    // The closed session is gone: silence.
    EXPECT_FALSE(Client.Request(0x06, 0x01));
  }
  EXPECT_EQ(TheBmc.Transcript().size(), 2u);
}

TEST_F(LanFixture, WrongPasswordAndUnknownUsersAreRefused) {
  LanClient Wrong(Server, "admin", "guess");
  EXPECT_FALSE(Wrong.Open()); // the activation goes unanswered
  EXPECT_EQ(Server.Sessions(), 0u);

  Bytes Rq = {0x02, 'r', 'o', 'o', 't'};
  Rq.resize(17, 0);
  auto Answer = Client.Request(0x06, 0x39, Rq);
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->CompletionCode, 0x81); // invalid user name

  // An authentication type the channel does not offer.
  Rq = {0x04, 'a', 'd', 'm', 'i', 'n'};
  Rq.resize(17, 0);
  Answer = Client.Request(0x06, 0x39, Rq);
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->CompletionCode, 0xCC);
}

TEST_F(LanFixture, ReplayedAndOutOfWindowSequenceNumbersAreDropped) {
  ASSERT_TRUE(Client.Open());
  const uint32_t First = Client.NextSequence;
  // A one-time boot request, sent once, replayed later after the operator changed their mind.
  const Bytes Legacy = Client.Packet(0x00, 0x08, {0x05, 0x80, 0x04, 0, 0, 0}, First);
  ASSERT_TRUE(Client.Send(Legacy));
  ASSERT_TRUE(Client.Send(Client.Packet(0x00, 0x08, {0x05, 0xE0, 0x04, 0, 0, 0}, First + 2)));
  EXPECT_FALSE(Client.Send(Legacy));
  EXPECT_EQ(TheBmc.Service<sim::ChassisBootOptions>().BootFlags[0], 0xE0);

  // Out of order within the window: taken once.
  const Bytes Late = Client.Packet(0x06, 0x01, {}, First + 1);
  EXPECT_TRUE(Client.Send(Late));
  EXPECT_FALSE(Client.Send(Late));
  // Too far ahead, and zero.
  EXPECT_FALSE(Client.Send(Client.Packet(0x06, 0x01, {}, First + 2 + 9)));
  EXPECT_FALSE(Client.Send(Client.Packet(0x06, 0x01, {}, 0)));
  // Far ahead inside the window moves it on; what then falls behind it is refused.
  EXPECT_TRUE(Client.Send(Client.Packet(0x06, 0x01, {}, First + 2 + 8)));
  EXPECT_FALSE(Client.Send(Client.Packet(0x06, 0x01, {}, First + 1)));
}

TEST_F(LanFixture, MalformedPacketsGetSilenceAndLeaveTheSessionWorking) {
  ASSERT_TRUE(Client.Open());
  const Bytes Good = Client.Packet(0x06, 0x01, {}, Client.NextSequence);
  auto Mutated = [&](auto Change) {
    Bytes B = Good;
    Change(B);
    return B;
  };
  // Offsets: RMCP header 0..3, auth type 4, sequence 5..8, session ID 9..12, auth code 13..28,
  // length 29, message 30.., checksums at 32 and at the end.
  const std::vector<std::pair<const char*, Bytes>> Cases = {
      {"empty", {}},
      {"RMCP header only, cut", {0x06, 0x00}},
      {"wrong RMCP version", Mutated([](Bytes& B) { B[0] = 0x05; })},
      {"unknown RMCP class", Mutated([](Bytes& B) { B[3] = 0x09; })},
      {"RMCP+ session format", Mutated([](Bytes& B) { B[4] = 0x06; })},
      {"cut inside the session header", Bytes(Good.begin(), Good.begin() + 20)},
      {"cut inside the message", Bytes(Good.begin(), Good.end() - 2)},
      {"length says more than there is", Mutated([](Bytes& B) { B[29]++; })},
      {"two bytes too many", Mutated([](Bytes& B) {
         B.insert(B.end(), {0, 0});
       })},
      {"header checksum wrong", Mutated([](Bytes& B) { B[32]++; })},
      {"message checksum wrong", Mutated([](Bytes& B) { B.back()++; })},
      {"authentication code wrong", Mutated([](Bytes& B) { B[20] ^= 1; })},
      {"authentication type changed", Mutated([](Bytes& B) { B[4] = 0x00; })},
      {"unknown session", Mutated([](Bytes& B) { B[9] ^= 0x55; })},
      {"ASF message cut", {0x06, 0x00, 0xFF, 0x06, 0x00, 0x00, 0x11, 0xBE, 0x80}},
      {"ASF of another enterprise", {0x06, 0x00, 0xFF, 0x06, 0, 0, 0, 1, 0x80, 0, 0, 0}},
  };
  for (const auto& [Name, Packet] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_TRUE(Server.Handle(Packet).empty());
  }
  // Outside a session only the session commands are served.
  LanClient Stranger(Server, "admin", "secret");
  EXPECT_FALSE(Stranger.Request(0x06, 0x01));
  EXPECT_FALSE(Stranger.Request(0x00, 0x02, {0x00}));

  auto Answer = Client.Send(Good);
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->CompletionCode, 0);
  EXPECT_EQ(TheBmc.Transcript().size(), 1u);
}

TEST_F(LanFixture, CommandsAnswerWithCompletionCodesAtTheSessionsPrivilege) {
  ASSERT_TRUE(Client.Open(AuthType::Md5, 2)); // a session limited to User
  const std::vector<std::tuple<const char*, uint8_t, uint8_t, Bytes, uint8_t>> Cases = {
      {"device ID", 0x06, 0x01, {}, 0x00},
      {"chassis control needs Operator", 0x00, 0x02, {0x02}, 0xD4},
      {"boot options need Operator", 0x00, 0x09, {0x05, 0, 0}, 0xD4},
      {"privilege above the session's limit", 0x06, 0x3B, {0x04}, 0x81},
      {"closing an unknown session", 0x06, 0x3C, {1, 2, 3, 4}, 0x87},
      {"activating inside a session", 0x06, 0x3A, Bytes(22, 0), 0xCC},
  };
  for (const auto& [Name, NetFn, Cmd, Data, Cc] : Cases) {
    SCOPED_TRACE(Name);
    auto A = Client.Request(NetFn, Cmd, Data);
    ASSERT_TRUE(A);
    EXPECT_EQ(A->CompletionCode, Cc);
  }
  ASSERT_TRUE(Client.Open(AuthType::Md5, 4));
  const std::vector<std::tuple<const char*, uint8_t, uint8_t, Bytes, uint8_t>> AsAdmin = {
      {"unknown command", 0x06, 0x77, {}, 0xC1},
      {"unknown OEM sub-command", 0x36, 0x0B, {0x3C, 0x5A, 0x00, 0x7F}, 0xC1},
      {"unsupported boot parameter", 0x00, 0x09, {0x07, 0, 0}, 0x80},
      {"boot flags too short", 0x00, 0x08, {0x05, 0x80}, 0xC7},
      {"set in progress", 0x00, 0x08, {0x00, 0x01}, 0x00},
      {"set in progress twice", 0x00, 0x08, {0x00, 0x01}, 0x81},
      {"set complete", 0x00, 0x08, {0x00, 0x00}, 0x00},
      {"bad chassis action", 0x00, 0x02, {0x09}, 0xCC},
  };
  for (const auto& [Name, NetFn, Cmd, Data, Cc] : AsAdmin) {
    SCOPED_TRACE(Name);
    auto A = Client.Request(NetFn, Cmd, Data);
    ASSERT_TRUE(A);
    EXPECT_EQ(A->CompletionCode, Cc);
  }
}

TEST_F(LanFixture, IdleSessionsTimeOutAndFreeTheirSlots) {
  ASSERT_TRUE(Client.Open());
  LanClient Second(Server, "admin", "secret");
  ASSERT_TRUE(Second.Open());
  LanClient Third(Server, "admin", "secret");
  EXPECT_FALSE(Third.Open()); // both slots taken: 0x81
  // Both clients vanish without closing; after the timeout their slots are free again.
  Now += Config.SessionTimeoutSeconds + 1;
  EXPECT_TRUE(Third.Open());
  EXPECT_FALSE(Client.Request(0x06, 0x01));
  EXPECT_EQ(Server.Sessions(), 1u);
}

TEST_F(LanFixture, BootFlagsFromTheOperatorAreSpentAfterTheBootThatReadThem) {
  ASSERT_TRUE(Client.Open());
  auto& Boot = TheBmc.Service<sim::ChassisBootOptions>();
  struct Case {
    const char* Name;
    uint8_t Flags;
    bool KeptAfterReset;
  };
  for (const Case& C : {Case{"next boot only, UEFI, PXE", 0xA0, false},
                        Case{"persistent, legacy, PXE", 0xC0, true}}) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(Client.Request(0x00, 0x08, {0x05, C.Flags, 0x04, 0, 0, 0})->CompletionCode, 0);
    auto Got = Client.Request(0x00, 0x09, {0x05, 0, 0});
    EXPECT_EQ(Got->Data, (Bytes{0x01, 0x05, C.Flags, 0x04, 0, 0, 0}));
    // A reset before the firmware read them keeps them; the one after does not.
    TheBmc.SystemReset();
    EXPECT_EQ(Boot.BootFlags[0], C.Flags);
    TheBmc.Handle(0x00, 0, 0x09, {0x05, 0, 0}); // the firmware's read
    TheBmc.SystemReset();
    EXPECT_EQ(Boot.BootFlags[0], C.KeptAfterReset ? C.Flags : (C.Flags & 0x7F));
  }
}

} // namespace
