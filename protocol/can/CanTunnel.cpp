// The QBX7 tunnel of the CAN driver: a QBX7 telegram goes to the inverter in chunks of four bytes on
// COB-ID 0x7EB, each confirmed by the inverter; the answer comes back the same way, each chunk
// confirmed by the driver. Frames look like expedited SDO frames: command byte, multiplexer (low
// byte: kind of frame, high byte: node id), sub-index (chunks still to come) and four data bytes.
#include <algorithm>

#include "protocol/can/Can.h"

namespace zov {

namespace {
constexpr uint8_t ChunkCommand = 0x23;    // request chunk; the last one adds 4 x (bytes without data)
constexpr uint8_t ConfirmCommand = 0x60;  // the driver's confirmation of an answer chunk
constexpr uint8_t AbortCommand = 0x80;
constexpr uint8_t MuxRequest = 0x00;      // low byte of the driver's multiplexer while delivering
constexpr uint8_t MuxAnswerConfirm = 0x03;
constexpr uint8_t KindChunkConfirmed = 0x02;  // byte 1 of the inverter's confirmation (and abort)
constexpr uint8_t KindAnswerChunk = 0x01;     // byte 1 of an answer chunk (and abort)
constexpr uint16_t FirstAnswerChunk = 256;    // FSubIndex before the first answer chunk
constexpr int32_t AnsBufLimit = 50;
}  // namespace

int32_t TCan::StartTunnel(bool IsWrite, int32_t Service, const TServRec& rec, int32_t node) {
  FOutFrame.ArbitrationId = TunnelCobId;
  FTunnel = true;
  FAnsPhase = false;
  FAnsLen = 0;
  FIndex = static_cast<uint16_t>(node * 256 + MuxRequest);
  const int32_t len = QBX7_RecToArray(Service, FReqId, rec, IsWrite, FDataBuf);
  if (len < 1) return rc::InvalidService;
  FDataLen = len;
  FSubIndex = static_cast<uint16_t>((len - 1) / 4);
  return rc::Ok;
}

void TCan::FillTunnelFrame() {
  if (FAnsPhase) {
    FOutFrame.Data[0] = ConfirmCommand;
    return;
  }
  const int32_t left = FDataLen - FDataPos;  // bytes of the telegram from this chunk on
  FOutFrame.Data[0] = FSubIndex > 0 ? ChunkCommand : static_cast<uint8_t>(ChunkCommand + 4 * (4 - std::clamp(left, 1, 4)));
}

TCan::TunnelStep TCan::TakeTunnelFrame(TRecTel& Tel) {
  const uint8_t* d = FInFrame.Data;
  const uint8_t node = static_cast<uint8_t>(FIndex >> 8);
  const bool abort = d[0] == AbortCommand;
  bool taken = false;
  if (!FAnsPhase)
    taken = (abort || (d[0] >> 4) == 6) && d[1] == KindChunkConfirmed && d[2] == node && d[3] == FSubIndex;
  else
    taken = (abort || (d[0] >> 4) == 2) && d[1] == KindAnswerChunk && d[2] == node &&
            (FSubIndex >= FirstAnswerChunk || d[3] == FSubIndex);
  if (!taken) return TunnelStep::NotTaken;
  if (abort) {
    FTel.Ack = getErrorCode();
    Complete(Tel);
    return TunnelStep::Ended;
  }

  if (!FAnsPhase) {
    if (FSubIndex == 0) {
      // The last chunk is confirmed: the answer follows, maybe already received.
      FAnsPhase = true;
      FSubIndex = FirstAnswerChunk;
      FIndex = static_cast<uint16_t>(node * 256 + MuxAnswerConfirm);
      return TunnelStep::NotTaken;
    }
    --FSubIndex;
    ClearRxBuffer(FObjects.front().FObjHandle);
    if (const int32_t sent = SendNextSDOData(false, 0); sent < 0) {
      FTel.Ack = sent;
      Complete(Tel);
      return TunnelStep::Ended;
    }
    EndPending(Tel);
    return TunnelStep::Ended;
  }

  if (FSubIndex == FirstAnswerChunk) {
    FSubIndex = d[3];
    FAnsLen = 0;
  }
  int32_t n = (d[0] & 0x01) ? 4 - ((d[0] >> 2) & 3) : 4;
  if (FAnsLen + n > AnsBufLimit) n = 0;  // too long: dropped, the decoder will refuse the answer
  std::copy_n(d + 4, n, FAnsBuf.begin() + FAnsLen);
  FAnsLen += n;
  // The confirmation repeats the chunk's four data bytes under the chunk's own number.
  std::copy_n(d + 4, 4, FDataBuf.begin());
  FDataLen = 4;
  FDataPos = 0;
  if (const int32_t sent = SendNextSDOData(false, 0); sent < 0) {
    FTel.Ack = sent;
    Complete(Tel);
    return TunnelStep::Ended;
  }
  if (FSubIndex > 0) {
    --FSubIndex;
    EndPending(Tel);
    return TunnelStep::Ended;
  }
  TRecTel answer = FTel;
  const int32_t decoded = QBX7_ArrayToRec(answer, FAnsLen, std::span<const uint8_t>(FAnsBuf.data(), static_cast<std::size_t>(FAnsLen)));
  if (decoded == 0 && answer.Service == FTel.Service && answer.ReqId == FReqId && answer.IsRead == FTel.IsRead &&
      !answer.IsRequest) {
    FTel = answer;
    Complete(Tel);
    return TunnelStep::Ended;
  }
  return TunnelStep::NotTaken;  // another request's answer: the time-out ends this one
}

}  // namespace zov
