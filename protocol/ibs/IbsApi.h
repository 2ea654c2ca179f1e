#pragma once
// The seven entry points of the InterBus controller board's driver interface library, as the
// InterBus driver binds them by name, with their signatures fixed for 64-bit Linux: node handles and
// results are 32-bit (of a result only the low 16 bits count, 0 is success), and the buffer address in
// the two access records is pointer-sized, so the records are 14 bytes here instead of 10.
// The driver takes the function-pointer types from here; the stand-in library in sim/ibs/ibddi
// defines the functions.
#include <cstddef>
#include <cstdint>

extern "C" {

using IbsResult = int32_t;
using IbsNode = uint32_t;

#pragma pack(push, 1)
// Describes a mailbox message: its length in bytes when sending, the buffer's size when receiving.
struct TMxiAccess {
  uint16_t Reserved0;
  uint16_t MsgLength;
  uint16_t Reserved1;
  uint8_t* MsgBlk;  // big-endian 16-bit words
};
// Describes a transfer of a process image.
struct TDtiAccess {
  uint16_t Length;   // bytes to transfer
  uint16_t Address;  // first byte of the image
  uint16_t DataCons; // 0
  uint8_t* Data;     // big-endian 16-bit words
};
// The board's diagnostic status and parameter.
struct TIbsDiag {
  uint16_t State;
  uint16_t DiagPara;
};
#pragma pack(pop)
static_assert(sizeof(TMxiAccess) == 6 + sizeof(void*) && offsetof(TMxiAccess, MsgLength) == 2 &&
              offsetof(TMxiAccess, MsgBlk) == 6);
static_assert(sizeof(TDtiAccess) == 6 + sizeof(void*) && offsetof(TDtiAccess, Address) == 2 &&
              offsetof(TDtiAccess, Data) == 6);
static_assert(sizeof(TIbsDiag) == 4);

using DDI_DevOpenNodeFn = IbsResult (*)(const char* NodeName, int32_t AccessMode, IbsNode* NodeHd);
using DDI_DevCloseNodeFn = IbsResult (*)(IbsNode NodeHd);
using DDI_MXI_SndMessageFn = IbsResult (*)(IbsNode NodeHd, TMxiAccess* Access);
using DDI_MXI_RcvMessageFn = IbsResult (*)(IbsNode NodeHd, TMxiAccess* Access);
using GetIBSDiagnosticFn = IbsResult (*)(IbsNode NodeHd, TIbsDiag* Diag);
using DDI_DTI_ReadDataFn = IbsResult (*)(IbsNode NodeHd, TDtiAccess* Access);
using DDI_DTI_WriteDataFn = IbsResult (*)(IbsNode NodeHd, TDtiAccess* Access);

IbsResult DDI_DevOpenNode(const char* NodeName, int32_t AccessMode, IbsNode* NodeHd);
IbsResult DDI_DevCloseNode(IbsNode NodeHd);
IbsResult DDI_MXI_SndMessage(IbsNode NodeHd, TMxiAccess* Access);
IbsResult DDI_MXI_RcvMessage(IbsNode NodeHd, TMxiAccess* Access);
IbsResult GetIBSDiagnostic(IbsNode NodeHd, TIbsDiag* Diag);
IbsResult DDI_DTI_ReadData(IbsNode NodeHd, TDtiAccess* Access);
IbsResult DDI_DTI_WriteData(IbsNode NodeHd, TDtiAccess* Access);

}  // extern "C"

namespace zov::ibs {

inline constexpr IbsResult StatusOk = 0;
inline constexpr IbsResult StatusNoMessage = 155;   // the mailbox is empty
inline constexpr IbsResult StatusBadNode = 0x0080;  // unknown name or handle
inline constexpr IbsResult StatusBadAccess = 0x0081;  // access mode, length or address out of range
inline constexpr IbsResult StatusRefused = 0x0082;  // injected failure: the call did nothing
inline constexpr int32_t AccessReadWrite = 3;

inline constexpr std::size_t MailboxBytes = 1024;  // largest message: 512 words
inline constexpr std::size_t ImageBytes = 1024;    // each process image

// Bits of TIbsDiag::State.
inline constexpr uint16_t DiagReady = 0x80;
inline constexpr uint16_t DiagRun = 0x20;
inline constexpr uint16_t DiagFault = 0x10;

}  // namespace zov::ibs
