#pragma once
// Vocabulary shared by the selector, the drivers, the flat interface and the demo:
// protocols, line-setting enumerations with their lookup tables, and result codes.
#include <array>
#include <cstdint>
#include <string_view>

namespace zov {

// Protocol of an inverter address; also what each driver's getProtType returns.
enum class TProt : uint8_t { prOffline = 0, prANSI = 1, prQBX7 = 2, prIBS = 3, prIP = 4, prCAN = 5, prPBS = 6 };

// Function code of service 13, held in byte 0 of the service record.
enum class TServ13Func : uint8_t {
  fktVarAccess = 0,
  fktVfdIdentify = 1,
  fktIbsBusInfo = 2,
  fktControlBus = 3,
  fktCANBusInfo = 4,
};

enum class TComPort : uint8_t { Com1, Com2, Com3, Com4, Com5, Com6, Com7, Com8, Com9 };

enum class TBaudRate : uint8_t { B_1200, B_2400, B_4800, B_9600, B_19200, B_38400, B_57600, B_115200 };

enum class TCanBaudRate : uint8_t {
  B_5K, B_8K, B_10K, B_20K, B_25K, B_40K, B_50K, B_100K,
  B_125K, B_200K, B_250K, B_400K, B_500K, B_800K, B_1000K,
};

enum class TPbsBaudRate : uint8_t { B_9K6, B_19K2, B_45K45, B_93K75, B_187K5, B_0M5, B_0M75, B_1M5, B_3M, B_6M, B_12M };

// Bits per second of each TBaudRate.
inline constexpr std::array<int32_t, 8> baudrates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Bits per second of each TCanBaudRate, handed to the CAN interface.
inline constexpr std::array<int32_t, 15> CanBdrates{5000,   8000,   10000,  20000,  25000,  40000,  50000, 100000,
                                                    125000, 200000, 250000, 400000, 500000, 800000, 1000000};

// Profibus DP baud-rate codes of the master card's bus parameter set. In order of speed, the codes
// are not: 45.45 kbit/s has code 11.
inline constexpr std::array<uint8_t, 11> PbsBdrates{0, 1, 11, 2, 3, 4, 5, 6, 7, 8, 9};

inline constexpr std::array<std::string_view, 11> PbsBaudText{"9K6", "19K2", "45K45", "93K75", "187K5", "500K",
                                                              "750K", "1M5", "3M", "6M", "12M"};

// Negative result codes of operations and telegram Ack values.
namespace rc {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t TxTimeout = -1;        // time-out while the transmitter had not finished
inline constexpr int32_t OpenOrSendFailed = -2; // the line could not be opened, or sending failed
inline constexpr int32_t AlreadyOpen = -3;
inline constexpr int32_t NotOpen = -4;          // not open, or being closed
inline constexpr int32_t ParityError = -7;
inline constexpr int32_t FramingError = -8;
inline constexpr int32_t OverrunError = -9;
inline constexpr int32_t Timeout = -10;
inline constexpr int32_t BlockCheckError = -11;
inline constexpr int32_t ChannelClosed = -100;
inline constexpr int32_t NotReady = -101;       // a request is pending, or a blocking call is running
inline constexpr int32_t InvalidAddress = -103;
inline constexpr int32_t InvalidService = -104;
inline constexpr int32_t SystemError = -105;    // no timer, no driver, card library failed, ...
inline constexpr int32_t InvalidTelegram = -300;
inline constexpr int32_t NoDataYet = -400;      // only inside a blocking wait
}  // namespace rc

// Non-negative Ack values: the inverter's refusal codes, and the offline driver's answer.
namespace ack {
inline constexpr int32_t Success = 0;
inline constexpr int32_t DeviceNotReady = 1;
inline constexpr int32_t InvalidAddressOrPassword = 2;
inline constexpr int32_t InvalidData = 3;
inline constexpr int32_t ReadOnly = 4;
inline constexpr int32_t BlockCheck = 5;
inline constexpr int32_t Busy = 6;
inline constexpr int32_t ServiceNotAvailable = 7;
inline constexpr int32_t InvalidPassword = 8;
inline constexpr int32_t InvalidFrame = 9;
inline constexpr int32_t InvalidCharacter = 10;
inline constexpr int32_t InvalidSetSelector = 11;
inline constexpr int32_t InvalidLanguage = 12;
inline constexpr int32_t InvalidParamAddress = 13;
inline constexpr int32_t NotPossible = 14;
inline constexpr int32_t Refusal15 = 15;
inline constexpr int32_t Offline = 16;
}  // namespace ack

// Service numbers that exist; every other number is refused with -104 by the protocol drivers.
constexpr bool isKnownService(int32_t service) {
  return (service >= -2 && service <= 13) || (service >= 16 && service <= 18) || service == 32 || service == 33 ||
         (service >= 48 && service <= 50);
}

inline constexpr int32_t MaxInverterAddress = 239;
inline constexpr int32_t InverterCount = 240;

}  // namespace zov
