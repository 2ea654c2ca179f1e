#pragma once
// The nine entry points of the CAN interface library, as the CAN driver binds them by name, with
// their signatures fixed for 64-bit Linux: handles, attribute ids, attribute values and states are
// 32-bit; the reference handed to a notification is pointer-sized, so that a driver can pass itself.
// The driver takes the function-pointer types from here; the stand-in library in sim/can/nican
// defines the functions.
#include <cstdint>

extern "C" {

using NcStatus = int32_t;
using NcHandle = uint32_t;
using NcState = uint32_t;

// Called on a thread of the library when the object reaches the armed state; returns the state to
// arm next (0 disarms).
using NcNotifyCallback = NcState (*)(NcHandle ObjHandle, NcState State, NcStatus Status, void* RefData);

using NcConfigFn = NcStatus (*)(const char* ObjName, uint32_t NumAttrs, const uint32_t* AttrIds,
                                const uint32_t* AttrValues);
using NcOpenObjectFn = NcStatus (*)(const char* ObjName, NcHandle* ObjHandle);
using NcCloseObjectFn = NcStatus (*)(NcHandle ObjHandle);
using NcReadFn = NcStatus (*)(NcHandle ObjHandle, uint32_t DataSize, void* Data);
using NcWriteFn = NcStatus (*)(NcHandle ObjHandle, uint32_t DataSize, const void* Data);
using NcGetAttributeFn = NcStatus (*)(NcHandle ObjHandle, uint32_t AttrId, uint32_t AttrSize, void* Attr);
using NcActionFn = NcStatus (*)(NcHandle ObjHandle, uint32_t Opcode, uint32_t Param);
using NcCreateNotificationFn = NcStatus (*)(NcHandle ObjHandle, NcState DesiredState, uint32_t Timeout,
                                            void* RefData, NcNotifyCallback Callback);
using NcResetFn = NcStatus (*)(const char* IntfName, uint32_t Param);

NcStatus ncConfig(const char* ObjName, uint32_t NumAttrs, const uint32_t* AttrIds, const uint32_t* AttrValues);
NcStatus ncOpenObject(const char* ObjName, NcHandle* ObjHandle);
NcStatus ncCloseObject(NcHandle ObjHandle);
NcStatus ncRead(NcHandle ObjHandle, uint32_t DataSize, void* Data);
NcStatus ncWrite(NcHandle ObjHandle, uint32_t DataSize, const void* Data);
NcStatus ncGetAttribute(NcHandle ObjHandle, uint32_t AttrId, uint32_t AttrSize, void* Attr);
NcStatus ncAction(NcHandle ObjHandle, uint32_t Opcode, uint32_t Param);
NcStatus ncCreateNotification(NcHandle ObjHandle, NcState DesiredState, uint32_t Timeout, void* RefData,
                              NcNotifyCallback Callback);
NcStatus ncReset(const char* IntfName, uint32_t Param);

}  // extern "C"

namespace zov::nican {

// Status values. Success is 0; a positive value is a warning, a negative one an error.
inline constexpr NcStatus StatusOk = 0;
inline constexpr NcStatus WarnOldData = 0x40000009;  // ncRead: no new frame since the last read
inline constexpr NcStatus ErrBadName = -0x3FFF0001;
inline constexpr NcStatus ErrBadHandle = -0x3FFF0002;
inline constexpr NcStatus ErrNotConfigured = -0x3FFF0003;
inline constexpr NcStatus ErrBadParameter = -0x3FFF0004;
inline constexpr NcStatus ErrNotStarted = -0x3FFF0005;
inline constexpr NcStatus ErrWriteFailed = -0x3FFF0006;
inline constexpr NcStatus ErrHardware = -0x3FFF0007;
inline constexpr NcStatus ErrAlreadyOpen = -0x3FFF0008;

// Attribute ids.
inline constexpr uint32_t AttrStartOnOpen = 0x80000006;
inline constexpr uint32_t AttrBaudRate = 0x80000007;
inline constexpr uint32_t AttrState = 0x80000009;
inline constexpr uint32_t AttrReadQueueLen = 0x80000013;
inline constexpr uint32_t AttrWriteQueueLen = 0x80000014;
inline constexpr uint32_t AttrCommType = 0x80000016;
inline constexpr uint32_t AttrCompStd = 0x80010001;
inline constexpr uint32_t AttrMaskStd = 0x80010002;
inline constexpr uint32_t AttrCompXtd = 0x80010003;
inline constexpr uint32_t AttrMaskXtd = 0x80010004;
inline constexpr uint32_t AttrDataLen = 0x80010007;

// Comparator value that matches no identifier.
inline constexpr uint32_t CompareNone = 0xCFFFFFFF;

// ncAction opcodes.
inline constexpr uint32_t OpStart = 0x80000001;
inline constexpr uint32_t OpStop = 0x80000002;
inline constexpr uint32_t OpReset = 0x80000003;

// Bits of the state attribute, also the desired state of a notification.
inline constexpr NcState StateReadAvail = 0x1;
inline constexpr NcState StateError = 0x10;

// ncCreateNotification: no time-out.
inline constexpr uint32_t TimeoutNone = 0xFFFFFFFF;

#pragma pack(push, 1)
// A frame handed to ncWrite of an interface (14 bytes).
struct NcOutFrame {
  uint32_t ArbitrationId;
  uint8_t IsRemote;  // 0 data frame, 255 remote frame
  uint8_t DataLength;
  uint8_t Data[8];
};
// A frame returned by ncRead of a CAN object (16 bytes).
struct NcInFrame {
  uint64_t Timestamp;  // 100 ns units
  uint8_t Data[8];
};
#pragma pack(pop)
static_assert(sizeof(NcOutFrame) == 14 && sizeof(NcInFrame) == 16);

}  // namespace zov::nican
