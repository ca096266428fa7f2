/*
 * Turns the external-BMC byte stream into requests and control messages, and builds the frames
 * sent the other way. Feed undoes escaping and collects bytes into Frame_ until an end byte.
 * EndOfFrame then drops a bad frame with an error or passes it to OnControl or OnRequest. The
 * encoders escape body bytes and, for messages, append a checksum computed over the unescaped
 * bytes.
 */
#include "sim/bmc_kcs/extern_framing.h"

#include <cstdio>

namespace sim {

void ExternDecoder::Feed(const uint8_t* Bytes, size_t Count) {
  for (size_t I = 0; I < Count; I++) {
    const uint8_t B = Bytes[I];
    // End bytes are never escaped, so they end the frame even mid-escape or inside a dropped
    // frame; this is how the decoder finds its footing again.
    if (B == kExternMessageEnd || B == kExternControlEnd) {
      EndOfFrame(B == kExternControlEnd);
      continue;
    }
    if (Escaped_) {
      Escaped_ = false;
      if ((B & 0x10) == 0) {
        char T[64];
        std::snprintf(T, sizeof(T), "escaped byte 0x%02X without bit 4; frame dropped", B);
        Error(T);
        Overlong_ = true; // skip the rest of this frame
        continue;
      }
      // Clearing bit 4 undoes the sender's escape: AA B0 yields 0xA0.
      Frame_.push_back(B & ~0x10);
    } else if (B == kExternEscape) {
      Escaped_ = true;
      continue;
    } else {
      Frame_.push_back(B);
    }
    // Past the limit, bytes are discarded as they come, so memory stays bounded. Overlong_ keeps
    // the frame from being delivered and the error from repeating.
    if (Frame_.size() > kMaxFrame) {
      if (!Overlong_) {
        Error("frame longer than " + std::to_string(kMaxFrame) + " bytes; dropped");
      }
      Overlong_ = true;
      Frame_.clear();
    }
  }
}

void ExternDecoder::Error(const std::string& Text) {
  if (OnError) {
    OnError(Text);
  }
}

void ExternDecoder::EndOfFrame(bool Control) {
  std::vector<uint8_t> Frame;
  // Swapping leaves Frame_ empty for the next frame, whatever this one turns out to be.
  Frame.swap(Frame_);
  const bool Dropped = Overlong_;
  Overlong_ = false;
  if (Escaped_) {
    Escaped_ = false;
    Error("escape byte right before the end of a frame; frame dropped");
    return;
  }
  if (Dropped) {
    return;
  }
  if (Control) {
    if (Frame.empty()) {
      Error("empty control message");
    } else if (OnControl) {
      OnControl(Frame);
    }
    return;
  }
  if (Frame.size() < 4) {
    Error("message of " + std::to_string(Frame.size()) +
          " bytes, shorter than sequence, NetFn, command and checksum; dropped");
    return;
  }
  // The sum covers the checksum byte too: 01 18 01 sums to 0x1A, so its checksum is 0xE6 and the
  // total is 0 modulo 256.
  uint8_t Sum = 0;
  for (uint8_t B : Frame) {
    Sum = static_cast<uint8_t>(Sum + B);
  }
  if (Sum != 0) {
    char T[96];
    std::snprintf(T, sizeof(T),
                  "message with sequence 0x%02X fails its checksum (sum 0x%02X); dropped", Frame[0],
                  Sum);
    Error(T);
    return;
  }
  ExternRequest R;
  R.Seq = Frame[0];
  R.NetFn = Frame[1] >> 2;
  R.Lun = Frame[1] & 3;
  R.Cmd = Frame[2];
  // The data stops before the last byte, which is the checksum.
  R.Data.assign(Frame.begin() + 3, Frame.end() - 1);
  if (OnRequest) {
    OnRequest(R);
  }
}

static void PutEscaped(std::vector<uint8_t>& Out, uint8_t B) {
  if (B == kExternMessageEnd || B == kExternControlEnd || B == kExternEscape) {
    Out.push_back(kExternEscape);
    Out.push_back(B | 0x10);
  } else {
    Out.push_back(B);
  }
}

static std::vector<uint8_t> Message(const std::vector<uint8_t>& Body) {
  std::vector<uint8_t> Out;
  uint8_t Sum = 0;
  for (uint8_t B : Body) {
    PutEscaped(Out, B);
    Sum = static_cast<uint8_t>(Sum + B);
  }
  PutEscaped(Out, static_cast<uint8_t>(-Sum));
  Out.push_back(kExternMessageEnd);
  return Out;
}

std::vector<uint8_t> EncodeExternResponse(const ExternRequest& R, uint8_t CompletionCode,
                                          const std::vector<uint8_t>& Data) {
  // The NetFn with bit 0 set is the response NetFn: a request on NetFn 0x06 is answered on 0x07,
  // sent as 0x1C with LUN 0.
  std::vector<uint8_t> Body = {R.Seq, static_cast<uint8_t>(((R.NetFn | 1) << 2) | (R.Lun & 3)),
                               R.Cmd, CompletionCode};
  Body.insert(Body.end(), Data.begin(), Data.end());
  return Message(Body);
}

std::vector<uint8_t> EncodeExternRequest(const ExternRequest& R) {
  std::vector<uint8_t> Body = {R.Seq, static_cast<uint8_t>((R.NetFn << 2) | (R.Lun & 3)), R.Cmd};
  Body.insert(Body.end(), R.Data.begin(), R.Data.end());
  return Message(Body);
}

std::vector<uint8_t> EncodeExternControl(const std::vector<uint8_t>& Bytes) {
  std::vector<uint8_t> Out;
  for (uint8_t B : Bytes) {
    PutEscaped(Out, B);
  }
  Out.push_back(kExternControlEnd);
  return Out;
}

} // namespace sim
