/*
 * Wraps the board's driver interface library. Bind loads the library chosen by OS family and binds
 * its seven entry points, OpenNodes opens the card's mailbox and data nodes, and the remaining
 * methods exchange mailbox messages and move whole process images. Each driver result is reduced
 * to its low 16 bits, where 0 is success. The transfer methods call the bound pointers directly,
 * so they expect Bind and OpenNodes to have succeeded.
 */
#include "protocol/ibs/IbsBoard.h"

#include "platform/Clock.h"
#include "platform/OsFamily.h"
#include "protocol/common/EntryPoint.h"

namespace zov {

namespace {
constexpr uint32_t PollPauseMs = 1;  // between polls of an empty mailbox
}  // namespace

const char* TIbsBoard::LibraryName() {
  platform::TOsVersionInfo info;
  platform::GetVersionExA(info);
  return info.dwPlatformId == platform::VER_PLATFORM_WIN32_NT ? LibraryNameNT : LibraryName95;
}

std::string TIbsBoard::NodeName(int32_t cardNo, bool mailbox) {
  // Cards 1 to 8 give their own digit and any other number gives '1'; card 3 with the mailbox
  // gives "IBB3N1_M", card 12 for data gives "IBB1N1_D".
  const char digit = cardNo >= 1 && cardNo <= 8 ? static_cast<char>('0' + cardNo) : '1';
  return std::string("IBB") + digit + (mailbox ? "N1_M" : "N1_D");
}

bool TIbsBoard::Bind() {
  if (IsBound()) return true;
  // When binding fails, only a library loaded by this call is unloaded; one loaded earlier stays.
  const bool loadedHere = !FLib.IsLoaded();
  if (loadedHere && !FLib.Load(LibraryName())) return false;
  // The pointers are bound into a local and copied to FApi only when all seven resolve, so FApi
  // never holds a partial set.
  Api api;
  const bool ok =
      bindEntryPoint(FLib, "DDI_DevOpenNode", api.Open) && bindEntryPoint(FLib, "DDI_DevCloseNode", api.Close) &&
      bindEntryPoint(FLib, "GetIBSDiagnostic", api.Diag) && bindEntryPoint(FLib, "DDI_MXI_SndMessage", api.Snd) &&
      bindEntryPoint(FLib, "DDI_MXI_RcvMessage", api.Rcv) && bindEntryPoint(FLib, "DDI_DTI_ReadData", api.Read) &&
      bindEntryPoint(FLib, "DDI_DTI_WriteData", api.Write);
  if (!ok) {
    if (loadedHere) FLib.Unload();
    return false;
  }
  FApi = api;
  return true;
}

void TIbsBoard::Unbind() {
  CloseNodes();
  FApi = {};
  FLib.Unload();
}

bool TIbsBoard::OpenNodes(int32_t cardNo) {
  if (!IsBound()) return false;
  const std::string mbx = NodeName(cardNo, true);
  const std::string data = NodeName(cardNo, false);
  IbsNode m = 0, d = 0;
  if (low16(FApi.Open(mbx.c_str(), ibs::AccessReadWrite, &m)) != 0) return false;
  if (low16(FApi.Open(data.c_str(), ibs::AccessReadWrite, &d)) != 0) {
    // The mailbox node is closed so that a failed opening leaves neither node open and the stored
    // state unchanged.
    FApi.Close(m);
    return false;
  }
  FMbxNode = m;
  FDataNode = d;
  FMbxOpen = FDataOpen = true;
  return true;
}

void TIbsBoard::CloseNodes() {
  if (!IsBound()) return;
  if (FDataOpen) FApi.Close(FDataNode);
  if (FMbxOpen) FApi.Close(FMbxNode);
  FDataOpen = FMbxOpen = false;
  FDataNode = 0;
  FMbxNode = 0;
}

int32_t TIbsBoard::Diagnostic() {
  TIbsDiag diag{};
  if (!IsBound() || low16(FApi.Diag(FMbxNode, &diag)) != 0) return -1;
  return diag.State;
}

int32_t TIbsBoard::RequestResponse(IbsNode node, const TMbxMsg& msg) {
  std::array<uint8_t, ibs::MailboxBytes> raw{};
  const std::size_t len = MsgToRaw(msg, raw);
  // A message that MsgToRaw cannot lay out is refused without calling the driver.
  if (len == 0) return ibs::StatusBadAccess;
  TMxiAccess acc{0, static_cast<uint16_t>(len), 0, raw.data()};
  return low16(FApi.Snd(node, &acc));
}

int32_t TIbsBoard::RcvRaw(IbsNode node, std::span<uint8_t, ibs::MailboxBytes> buf) {
  TMxiAccess acc{0, static_cast<uint16_t>(buf.size()), 0, buf.data()};
  return low16(FApi.Rcv(node, &acc));
}

int32_t TIbsBoard::ConfirmationIndication(IbsNode node, TMbxMsg& msg) {
  std::array<uint8_t, ibs::MailboxBytes> raw{};
  const int32_t st = RcvRaw(node, raw);
  if (st != 0) return st;
  // A count beyond the buffer is not read past it: the message is refused as a whole.
  return RawToMsg(raw, msg) ? 0 : ibs::StatusBadAccess;
}

int32_t TIbsBoard::WaitForMessage(IbsNode node, uint16_t code, uint16_t seconds, TMbxMsg& msg) {
  const uint32_t start = platform::GetTickCount();
  const uint32_t limit = uint32_t{seconds} * 1000;
  // Cleared so that a timeout without any received message leaves no earlier header in msg.
  msg.W[0] = msg.W[1] = msg.W[2] = 0;
  for (;;) {
    const int32_t st = ConfirmationIndication(node, msg);
    if (st == 0 && msg.code() == code) return 0;
    // Unsigned subtraction keeps the elapsed time right across a tick-count wrap. Messages that
    // arrived but did not match give StatusNoMessage; otherwise the last driver status is
    // returned.
    if (platform::GetTickCount() - start > limit) return st == 0 ? ibs::StatusNoMessage : st;
    // Only a failed poll pauses; a non-matching message is dropped and the next one is polled at
    // once.
    if (st != 0) platform::Sleep(PollPauseMs);
  }
}

int32_t TIbsBoard::ReadData(IbsNode node, uint16_t offset, uint16_t count, uint8_t* dest) {
  // For example, offset 1020 with count 8 reaches 1028, past the 1024-byte image, and is refused.
  if (std::size_t{offset} + count > ibs::ImageBytes) return ibs::StatusBadAccess;
  std::array<uint8_t, ibs::ImageBytes> raw{};
  TDtiAccess acc{static_cast<uint16_t>(ibs::ImageBytes), 0, 0, raw.data()};
  const int32_t st = low16(FApi.Read(node, &acc));
  if (st != 0) return st;
  std::array<uint8_t, ibs::ImageBytes> host{};
  // The whole image is always read, then the two bytes of each big-endian word are swapped before
  // the requested slice is copied.
  for (std::size_t k = 0; k < ibs::ImageBytes; k += 2) {
    host[k] = raw[k + 1];
    host[k + 1] = raw[k];
  }
  std::copy_n(host.begin() + offset, count, dest);
  return 0;
}

int32_t TIbsBoard::WriteData(IbsNode node, const std::array<uint16_t, 512>& image) {
  std::array<uint8_t, ibs::ImageBytes> raw{};
  for (std::size_t k = 0; k < image.size(); ++k) {
    // Each word goes high byte first, and the full 1024-byte image is written in one call.
    raw[2 * k] = static_cast<uint8_t>(image[k] >> 8);
    raw[2 * k + 1] = static_cast<uint8_t>(image[k]);
  }
  TDtiAccess acc{static_cast<uint16_t>(ibs::ImageBytes), 0, 0, raw.data()};
  return low16(FApi.Write(node, &acc));
}

}  // namespace zov
