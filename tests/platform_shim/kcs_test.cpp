// The KCS state machine against a small model of the BMC's side of the interface, with the
// faults a BMC shows: silence, the error state, answers to another request, long answers, a
// stuck input buffer; and the way QEMU's KCS device behaves when its BMC stays silent.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "common/hw_access.h"
#include "platform_shim/kcs.h"

namespace {

// The BMC's side of a KCS interface at 0xCA2/0xCA3, after the IPMI v2.0 KCS chapter.
struct FakeKcsBmc {
  enum Fault {
    None,
    Silent,
    ErrorAfterFirstByte,
    OtherAnswer,
    OtherAnswerOnce,
    CompletionC1,
    StuckIbf,
    Long,
    SlowToRead,   // stays in the write state a while after the last byte, then answers
    StuckInWrite, // takes the last byte and stays in the write state
    DeafToAbort   // silent, and ignores the abort of the error exit
  };
  Fault TheFault = None;
  int ReplyDelayPolls = 0; // status reads before the answer's first byte shows
  // As QEMU's KCS device in front of a silent BMC: after this many status reads the interface
  // answers the request itself with completion code 0xC3, even when the host aborted meanwhile,
  // and until then it takes nothing up (the input buffer stays full). 0: no such answer.
  int DeviceTimeoutPolls = 0;
  int OwedLeft = -1;
  std::vector<UINT8> Owed;

  UINT8 State = KCS_STATE_IDLE;
  bool Ibf = false, Obf = false;
  UINT8 Out = 0;
  bool WriteEnded = false;
  bool Aborting = false;
  std::vector<UINT8> Request;
  std::vector<std::vector<UINT8>> Requests; // completed requests
  std::deque<UINT8> Answer;
  int DelayLeft = -1;
  int Aborts = 0;

  UINT8 Status() {
    if (OwedLeft > 0 && --OwedLeft == 0) {
      OwedLeft = -1;
      Ibf = false;
      Aborting = false;
      Answer.assign(Owed.begin(), Owed.end());
      ShowNext();
    }
    if (DelayLeft > 0 && --DelayLeft == 0) {
      ShowNext();
    }
    return static_cast<UINT8>(State << 6 | (Ibf ? KCS_STATUS_IBF : 0) | (Obf ? KCS_STATUS_OBF : 0));
  }
  void Output(UINT8 B) {
    Out = B;
    Obf = true;
  }
  void ShowNext() {
    DelayLeft = -1;
    State = KCS_STATE_READ;
    Output(Answer.front());
    Answer.pop_front();
  }
  void Command(UINT8 C) {
    if (TheFault == StuckIbf || OwedLeft > 0) {
      Ibf = true;
      return;
    }
    if (C == KCS_GET_STATUS_ABORT) {
      if (TheFault == DeafToAbort) {
        return;
      }
      Aborts++;
      Aborting = true;
      State = KCS_STATE_WRITE;
      Answer.clear();
      DelayLeft = -1;
      Output(0);
    } else if (C == KCS_WRITE_START) {
      State = KCS_STATE_WRITE;
      Request.clear();
      WriteEnded = false;
      Output(0);
    } else if (C == KCS_WRITE_END && State == KCS_STATE_WRITE) {
      WriteEnded = true;
      Output(0);
    } else {
      State = KCS_STATE_ERROR;
    }
  }
  void Data(UINT8 B) {
    if (OwedLeft > 0) {
      Ibf = true;
      return;
    }
    if (Aborting) {
      Aborting = false;
      State = KCS_STATE_READ;
      Answer = {0x01}; // status code: aborted by command
      Output(0x01);
      Answer.clear();
      return;
    }
    if (State == KCS_STATE_READ) {
      if (B != KCS_READ) {
        State = KCS_STATE_ERROR;
      } else if (Answer.empty()) {
        State = KCS_STATE_IDLE;
        Output(0x00);
      } else {
        Output(Answer.front());
        Answer.pop_front();
      }
      return;
    }
    if (State != KCS_STATE_WRITE) {
      State = KCS_STATE_ERROR;
      return;
    }
    Request.push_back(B);
    if (TheFault == ErrorAfterFirstByte) {
      State = KCS_STATE_ERROR;
      return;
    }
    if (!WriteEnded) {
      Output(0);
      return;
    }
    Requests.push_back(Request);
    if (TheFault == StuckInWrite) {
      return;
    }
    if (TheFault == Silent || TheFault == DeafToAbort) {
      State = KCS_STATE_READ; // takes the request up and never answers
      if (DeviceTimeoutPolls > 0) {
        Owed = {static_cast<UINT8>(Request[0] | 4), Request[1], 0xC3};
        OwedLeft = DeviceTimeoutPolls;
      }
      return;
    }
    const bool Other =
        TheFault == OtherAnswer || (TheFault == OtherAnswerOnce && Requests.size() == 1);
    const UINT8 NetFn = Other ? 0x01 : static_cast<UINT8>(Request[0] | 4);
    Answer = {NetFn, Request[1], static_cast<UINT8>(TheFault == CompletionC1 ? 0xC1 : 0x00)};
    if (TheFault != CompletionC1) {
      const int Extra = TheFault == Long ? 300 : 3;
      for (int I = 0; I < Extra; I++) {
        Answer.push_back(static_cast<UINT8>(0xA0 + I));
      }
    }
    if (TheFault == SlowToRead) {
      DelayLeft = 5; // the answer's first byte moves the interface to the read state
      return;
    }
    State = KCS_STATE_READ;
    if (ReplyDelayPolls > 0) {
      DelayLeft = ReplyDelayPolls;
    } else {
      ShowNext();
    }
  }
};

FakeKcsBmc* gBmc;
UINT64 gStalledUs;

UINT32 IoRead(VOID*, UINT16 Port, UINT8) {
  if (Port == 0xCA3)
    return gBmc->Status();
  if (Port == 0xCA2) {
    gBmc->Obf = false;
    return gBmc->Out;
  }
  return 0xFF;
}
VOID IoWrite(VOID*, UINT16 Port, UINT8, UINT32 Value) {
  if (Port == 0xCA3)
    gBmc->Command(static_cast<UINT8>(Value));
  else if (Port == 0xCA2)
    gBmc->Data(static_cast<UINT8>(Value));
}
EFI_STATUS EFIAPI Stall(UINTN Us) {
  gStalledUs += Us;
  return EFI_SUCCESS;
}

class Kcs : public ::testing::Test {
protected:
  void SetUp() override {
    gBmc = &Bmc;
    gStalledUs = 0;
    Hooks.IoRead = IoRead;
    Hooks.IoWrite = IoWrite;
    HostSetHwHooks(&Hooks);
  }
  void TearDown() override { HostSetHwHooks(nullptr); }

  EFI_STATUS Send(UINT8 Capacity = 16) {
    const UINT8 Data[2] = {0xE6, 0x2B};
    Size = Capacity;
    return KcsSendIpmiCommand(&Interface, 0x36, 0, 0x04, Data, 2, Response, &Size, &Code);
  }

  HOST_HW_HOOKS Hooks{};
  FakeKcsBmc Bmc;
  KCS_INTERFACE Interface{0xCA2, 1000, 50000, Stall, 0xFF, 0, 0};
  UINT8 Response[16] = {};
  UINT8 Size = 0;
  UINT8 Code = 0;
};

TEST_F(Kcs, ARequestGoesOutWholeAndItsAnswerComesBack) {
  for (int Delay : {0, 500}) {
    Bmc.ReplyDelayPolls = Delay;
    ASSERT_EQ(Send(), EFI_SUCCESS) << Delay;
    EXPECT_EQ(Bmc.Requests.back(), (std::vector<UINT8>{0x36 << 2, 0x04, 0xE6, 0x2B}));
    EXPECT_EQ(Size, 3);
    EXPECT_EQ(std::vector<UINT8>(Response, Response + 3), (std::vector<UINT8>{0xA0, 0xA1, 0xA2}));
    EXPECT_EQ(Bmc.State, KCS_STATE_IDLE);
  }
  EXPECT_EQ(Bmc.Aborts, 0);
  // An answer longer than the caller's buffer: what fits is stored, and it is said.
  EXPECT_EQ(Send(2), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2);
}

TEST_F(Kcs, EveryFaultEndsWithinItsBoundAndTheNextRequestWorks) {
  struct Case {
    FakeKcsBmc::Fault Fault;
    EFI_STATUS Expected;
    UINT64 MaxStallUs; // the transfer's bounds, error exit included
    bool Aborted;
  };
  const Case Cases[] = {
      {FakeKcsBmc::Silent, EFI_NO_RESPONSE, 50000 + 3 * 5 * 1000 + 100, true},
      {FakeKcsBmc::ErrorAfterFirstByte, EFI_DEVICE_ERROR, 100, true},
      {FakeKcsBmc::OtherAnswer, EFI_PROTOCOL_ERROR, 100, false},
      {FakeKcsBmc::OtherAnswerOnce, EFI_SUCCESS, 100, false},
      {FakeKcsBmc::CompletionC1, EFI_DEVICE_ERROR, 100, false},
      {FakeKcsBmc::Long, EFI_PROTOCOL_ERROR, 100, false},
      {FakeKcsBmc::SlowToRead, EFI_SUCCESS, 100, false},
      {FakeKcsBmc::StuckInWrite, EFI_NO_RESPONSE, 50000 + 100, true},
      {FakeKcsBmc::DeafToAbort, EFI_NO_RESPONSE, 50000 + 3 * 5 * 1000 + 100, false},
  };
  for (const Case& C : Cases) {
    Bmc = FakeKcsBmc{};
    Bmc.TheFault = C.Fault;
    gStalledUs = 0;
    EXPECT_EQ(Send(), C.Expected) << C.Fault;
    EXPECT_EQ(Size, C.Expected == EFI_SUCCESS ? 3 : 0) << C.Fault;
    EXPECT_LE(gStalledUs, C.MaxStallUs) << C.Fault;
    EXPECT_EQ(Bmc.Aborts > 0, C.Aborted) << C.Fault;
    if (C.Fault == FakeKcsBmc::CompletionC1) {
      EXPECT_EQ(Code, 0xC1);
    }
    Bmc.TheFault = FakeKcsBmc::None;
    EXPECT_EQ(Send(), EFI_SUCCESS) << "after " << C.Fault;
  }
}

TEST_F(Kcs, AnInputBufferThatNeverEmptiesTimesOutWithinItsBound) {
  Bmc.TheFault = FakeKcsBmc::StuckIbf;
  EXPECT_EQ(Send(), EFI_TIMEOUT);
  // The write start waited one bound; each of the three error-exit tries one more.
  EXPECT_LE(gStalledUs, 4 * 1000 + 100u);
  EXPECT_EQ(Interface.LastErrorCode, 0xFF);
}

TEST_F(Kcs, AnAnswerWithAnotherRequestsHeaderIsDroppedAndTheRequestSentOnceMore) {
  Bmc.TheFault = FakeKcsBmc::OtherAnswerOnce;
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_EQ(Bmc.Requests.size(), 2u);
  EXPECT_EQ(Interface.StaleAnswers, 1u);
  // Never more than once: a BMC that always answers another header is a protocol error.
  Bmc = FakeKcsBmc{};
  Bmc.TheFault = FakeKcsBmc::OtherAnswer;
  EXPECT_EQ(Send(), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Bmc.Requests.size(), 2u);
}

TEST_F(Kcs, AnAnswerLeftInTheInterfaceIsClearedBeforeTheNextRequest) {
  // The interface delivered an answer after its transfer had given up: read state, output full.
  Bmc.State = KCS_STATE_READ;
  Bmc.Answer = {0x36 << 2 | 4, 0x04, 0xC3};
  Bmc.ShowNext();
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_EQ(Bmc.Aborts, 1);
  EXPECT_EQ(Bmc.Requests.size(), 1u);
  EXPECT_EQ(std::vector<UINT8>(Response, Response + 3), (std::vector<UINT8>{0xA0, 0xA1, 0xA2}));
}

// QEMU's KCS device answers for a silent BMC after a while of its own and takes no request
// before. A reply bound that outlasts it ends the exchange with that answer (completion code
// 0xC3) and the next request works at once; a shorter bound gives up first, the next requests
// fail until the device's answer is out, and the transport recovers once it is.
TEST_F(Kcs, ADeviceThatAnswersForASilentBmcEndsTheExchangeWhenTheBoundOutlastsIt) {
  // ReplyWaitUs 50000 is about 5000 stalled polls.
  Bmc.TheFault = FakeKcsBmc::Silent;
  Bmc.DeviceTimeoutPolls = 2000;
  EXPECT_EQ(Send(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Code, 0xC3);
  EXPECT_EQ(Bmc.Aborts, 0);
  Bmc.TheFault = FakeKcsBmc::None;
  EXPECT_EQ(Send(), EFI_SUCCESS);

  Bmc = FakeKcsBmc{};
  Bmc.TheFault = FakeKcsBmc::Silent;
  Bmc.DeviceTimeoutPolls = 20000;
  EXPECT_EQ(Send(), EFI_NO_RESPONSE);
  Bmc.TheFault = FakeKcsBmc::None;
  EXPECT_NE(Send(), EFI_SUCCESS); // the device still owes its answer
  int Tries = 1;
  while (Send() != EFI_SUCCESS && Tries < 100) {
    Tries++;
  }
  EXPECT_LT(Tries, 100);
  EXPECT_EQ(Bmc.OwedLeft, -1);
  EXPECT_EQ(Send(), EFI_SUCCESS);
}

} // namespace
