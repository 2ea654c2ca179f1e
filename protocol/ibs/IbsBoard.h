#pragma once
// Access to the InterBus controller board through its driver interface library: the binding of the
// library, the mailbox node and the data node, the diagnostic status, sending and receiving
// controller messages, waiting for a confirmation, and the two process images.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/DynamicLibrary.h"
#include "protocol/ibs/IbsApi.h"
#include "protocol/ibs/IbsMessage.h"

namespace zov {

class TIbsBoard {
 public:
  static constexpr const char* LibraryNameNT = "IBDDIWNT.DLL";
  static constexpr const char* LibraryName95 = "IBDDIW95.DLL";

  // The file name for the operating-system family the platform reports.
  static const char* LibraryName();
  // Node name of board cardNo (1..8, else board 1): "IBB1N1_M" and "IBB1N1_D".
  static std::string NodeName(int32_t cardNo, bool mailbox);

  // Loads the library unless it is loaded already, and finds the seven entry points. False when
  // the file is not found or an entry point is missing; a library loaded by this call is then
  // released again.
  bool Bind();
  bool IsBound() const { return FApi.Open != nullptr; }
  void Unbind();
  // Opens the mailbox node, then the data node; on a failure nothing stays open.
  bool OpenNodes(int32_t cardNo);
  void CloseNodes();
  bool NodesOpen() const { return FMbxOpen || FDataOpen; }
  // The status word of the diagnostic record, or -1 when the call failed.
  int32_t Diagnostic();

  IbsNode FMbxNode = 0;
  IbsNode FDataNode = 0;

  // Results: the library's status in its low 16 bits; 0 is success.
  int32_t RequestResponse(IbsNode node, const TMbxMsg& msg);
  int32_t ConfirmationIndication(IbsNode node, TMbxMsg& msg);
  // Receives until a message with the awaited code arrives or `seconds` have passed, sleeping between
  // polls of an empty mailbox. 0 only when the awaited code arrived; msg then holds it, otherwise the
  // last message received (or 0 in words 0 to 2 when none came). A time-out after other messages
  // returns the empty-mailbox status.
  int32_t WaitForMessage(IbsNode node, uint16_t code, uint16_t seconds, TMbxMsg& msg);
  // One raw receive into buf (1024 bytes).
  int32_t RcvRaw(IbsNode node, std::span<uint8_t, ibs::MailboxBytes> buf);
  // Copies count bytes of the input image from offset into dest, 16-bit words in host order.
  // StatusBadAccess when the range leaves the image.
  int32_t ReadData(IbsNode node, uint16_t offset, uint16_t count, uint8_t* dest);
  // Writes the whole output image (512 words in host order).
  int32_t WriteData(IbsNode node, const std::array<uint16_t, 512>& image);

 private:
  struct Api {
    DDI_DevOpenNodeFn Open = nullptr;
    DDI_DevCloseNodeFn Close = nullptr;
    DDI_MXI_SndMessageFn Snd = nullptr;
    DDI_MXI_RcvMessageFn Rcv = nullptr;
    GetIBSDiagnosticFn Diag = nullptr;
    DDI_DTI_ReadDataFn Read = nullptr;
    DDI_DTI_WriteDataFn Write = nullptr;
  };
  static int32_t low16(IbsResult r) { return static_cast<int32_t>(static_cast<uint32_t>(r) & 0xFFFF); }

  platform::DynamicLibrary FLib;
  Api FApi;
  // Whether the nodes are open, apart from their handles: the library may give out any handle value.
  bool FMbxOpen = false;
  bool FDataOpen = false;
};

}  // namespace zov
