#pragma once
// The nine entry points of the Profibus master card's interface library, as the Profibus driver
// binds them by name, with their signatures fixed for 64-bit Linux. Every result is a 32-bit value of
// which callers read the low 16 bits. Buffers are the caller's; lengths are 16-bit.
// The driver takes the function-pointer types from here; the stand-in library in sim/pbs/papi
// defines the functions.
#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)
// Service block handed with every request and filled with every confirmation or indication.
struct T_REQ_BLOCK {
  uint16_t reference;  // host order; the slave slot of DPV1 requests, echoed in their answers
  uint8_t layer;       // 11 DP services, 5 card configuration
  uint8_t service;
  uint8_t primitive;   // 0 request, 1 confirmation, 2 indication
  uint8_t reserved;
  int16_t result;      // 0 positive
};
#pragma pack(pop)
static_assert(sizeof(T_REQ_BLOCK) == 8);
static_assert(offsetof(T_REQ_BLOCK, layer) == 2 && offsetof(T_REQ_BLOCK, service) == 3 &&
              offsetof(T_REQ_BLOCK, primitive) == 4 && offsetof(T_REQ_BLOCK, result) == 6);

using ProfiGetVersionsFn = uint32_t (*)(char* text1, char* text2);  // two 100-byte buffers
using ProfiSetDefaultFn = uint32_t (*)(uint8_t arg1, uint8_t arg2, uint32_t arg3, uint32_t arg4);
using ProfiGetSerialDeviceNumberFn = uint32_t (*)(uint8_t* serial);  // 4 bytes
using ProfiEndFn = uint32_t (*)();
using ProfiRcvConIndFn = uint32_t (*)(T_REQ_BLOCK* block, uint8_t* data, uint16_t* length);
using ProfiGetDataFn = uint32_t (*)(uint8_t area, uint16_t offset, uint16_t* length, uint8_t* buffer);
using ProfiSndReqResFn = uint32_t (*)(T_REQ_BLOCK* block, void* data, uint32_t flags);
using ProfiSetDataFn = uint32_t (*)(uint8_t area, uint16_t offset, uint16_t length, const uint8_t* buffer);
using ProfiGetLastErrorFn = uint32_t (*)();

uint32_t profi_get_versions(char* text1, char* text2);
uint32_t profi_set_default(uint8_t arg1, uint8_t arg2, uint32_t arg3, uint32_t arg4);
uint32_t profi_get_serial_device_number(uint8_t* serial);
uint32_t profi_end();
uint32_t profi_rcv_con_ind(T_REQ_BLOCK* block, uint8_t* data, uint16_t* length);
uint32_t profi_get_data(uint8_t area, uint16_t offset, uint16_t* length, uint8_t* buffer);
uint32_t profi_snd_req_res(T_REQ_BLOCK* block, void* data, uint32_t flags);
uint32_t profi_set_data(uint8_t area, uint16_t offset, uint16_t length, const uint8_t* buffer);
uint32_t profi_get_last_error();

}  // extern "C"

namespace zov::papi {

inline constexpr std::size_t VersionTextSize = 100;
inline constexpr std::size_t DataBufferSize = 256;

// Results.
inline constexpr uint16_t ResOk = 0;
inline constexpr uint16_t ResReceived = 1;   // profi_rcv_con_ind: a block was copied
inline constexpr uint16_t ResFatal = 7;      // profi_rcv_con_ind: fatal card error
inline constexpr uint16_t ResBusy = 23;
inline constexpr uint16_t ResStartFatal = 31;  // profi_set_default: fatal, read the last error

// Layers, primitives and areas.
inline constexpr uint8_t LayerDp = 11;
inline constexpr uint8_t LayerFmb = 5;
inline constexpr uint8_t PrimRequest = 0;
inline constexpr uint8_t PrimConfirmation = 1;
inline constexpr uint8_t PrimIndication = 2;
inline constexpr uint8_t AreaCyclic = 128;
inline constexpr uint8_t AreaError = 240;

// Service codes.
inline constexpr uint8_t SrvGetConfig = 2;
inline constexpr uint8_t SrvFmbSetConfiguration = 27;
inline constexpr uint8_t SrvDpv1Initiate = 64;
inline constexpr uint8_t SrvDpv1Abort = 65;
inline constexpr uint8_t SrvDpv1DataTransport = 68;
inline constexpr uint8_t SrvInitMaster = 193;
inline constexpr uint8_t SrvActParamLoc = 194;
inline constexpr uint8_t SrvDownload = 225;
inline constexpr uint8_t SrvSlaveDiag = 229;
inline constexpr uint8_t SrvIoOffsets = 232;

// Master modes.
inline constexpr uint8_t ModeOffline = 0x00;
inline constexpr uint8_t ModeStop = 0x40;
inline constexpr uint8_t ModeClear = 0x80;
inline constexpr uint8_t ModeOperate = 0xC0;

// Station address 127 in a download names the bus parameter set.
inline constexpr uint8_t BusParaStation = 127;

}  // namespace zov::papi
