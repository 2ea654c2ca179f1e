#pragma once
// USerial: the serial port of the DIN 66019 II and QBX7 drivers.
//
// TSerialCom owns one serial device (platform/serial/SerialDevice.h) while the port is open, and two
// threads: the write thread, which writes the 100-byte transmit buffer to the device, and the
// comm-event thread, which waits for the line events of the mask and calls the registered callback
// in its own thread. Reads are the caller's: SerRecv takes only what is already queued.
//
// ComReset stops both threads and joins them before it closes the device, so no callback runs after
// it has returned; it is also run by the destructor. Called from inside the callback, it stops the
// port and returns -4 at once; the port is closed by the next ComReset, OpenComPort or the destructor.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/serial/SerialDevice.h"

namespace zov {

using platform::EV_CTS;
using platform::EV_ERR;
using platform::EV_RXCHAR;
using platform::EV_TXEMPTY;

// Called in the comm-event thread with the events that the wait reported and the para given to
// SetComEvent.
using TUserEventProc = std::function<void(uint32_t Event, void* para)>;

class TSerialCom {
 public:
  static constexpr std::size_t kTxBufSize = 100;

  TSerialCom();
  ~TSerialCom();
  TSerialCom(const TSerialCom&) = delete;
  TSerialCom& operator=(const TSerialCom&) = delete;

  // Port 0..8 (COM1..COM9), bits per second, data bits, parity 'E', 'O', 'M', 'S' or none.
  // 0, -2 (cannot be opened or set up) or -3 (already open).
  int32_t OpenComPort(uint8_t port, int32_t baud, uint8_t dataBits, char parity);
  // Stops both threads and closes the port: 0, or -4 when it is not open.
  int32_t ComReset();
  // Sets the event mask (ending a wait in progress without a callback) and registers the callback.
  int32_t SetComEvent(uint32_t mask, TUserEventProc proc, void* para);
  // Hands up to 100 bytes to the write thread; bytes taken, or -4. Bytes handed over before and not
  // yet written are written first (the call waits for them); only what a failed or timed-out write
  // left over is replaced.
  int32_t SerXmit(const uint8_t* buf, uint16_t len);
  int32_t SerXmit(std::span<const uint8_t> data);
  // Takes at most maxCount queued bytes; never waits. 0, or -4 with count untouched.
  int32_t SerRecv(void* buf, uint16_t maxCount, uint16_t& count);
  // Drops every queued byte and the stored line error.
  void RecBuffClear();
  // Bytes queued for reading (-4 as a Cardinal when closed); stores a line error the device reports.
  uint32_t GetComState();
  // The stored line error (-7 parity, -8 framing, -9 overrun, 0 none) after a GetComState; clears it.
  int32_t GetComError();
  int32_t ComRTSOn();
  int32_t ComRTSOff();
  int32_t ComDTROn();
  int32_t ComDTROff();
  bool ComStateCTS();
  // The modem status bits (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON); 0 when closed or when the
  // device has no modem lines.
  uint32_t GetModemStatus();

  // Performance-counter ticks of the RTS hold-off after the last byte: 12 bit times at the baud
  // rate plus the delay in microseconds.
  static int32_t GetHtimerDiv(int32_t baud, int32_t delay);
  // Longest extra hold-off a driver asks for; longer delays are cut to it.
  static constexpr int32_t MaxRtsDelayMicros = 1'000'000;
  // Waits the hold-off in the calling thread: busy on the performance counter, Sleep(1) when it is
  // 0 or less; never longer than MaxRtsDelayMicros and a margin, should the counter stand still.
  static void RtsHoldOff(int64_t ticks);
  // The same for a given counter frequency (0 when the frequency is 0 or beyond 32 bits).
  static int32_t HtimerDivFor(int64_t frequency, int32_t baud, int32_t delay);
  // The stored line error after a device error word: parity over framing over overrun.
  static int32_t LineErrorOf(uint32_t errorWord, int32_t stored);

  bool ComIsOpen() const { return FComIsOpen.load(); }
  // The port is being stopped: a callback that loops should return.
  bool StopRequested() const { return FStop.load(); }
  bool TxNotReady() const { return FTxNotReady.load(); }

 private:
  // Auto-reset event.
  class TSignal {
   public:
    void set();
    bool wait(std::chrono::milliseconds timeout);
    void wait();
    void reset();

   private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
  };

  void WriteThread();
  void EventThread();
  void StopThreads();
  bool OnPortThread() const;

  TSignal FWriteSignal;
  TSignal FEventSignal;
  TSignal FWakeEvent;
  std::atomic<bool> FStop{false};
  std::mutex FProcLock;  // guards FEventProc and FEventPara
  TUserEventProc FEventProc;
  void* FEventPara = nullptr;
  std::atomic<bool> FTxNotReady{false};
  std::mutex FLock;
  std::array<uint8_t, kTxBufSize> FTxBuf{};
  int32_t FTxCount = 0;
  int32_t FTxOffset = 0;
  bool FTxFresh = false;                // FTxBuf holds bytes the write thread has not tried yet
  std::condition_variable FTxTaken;     // with FLock: the write thread has tried what it held
  std::atomic<int32_t> FLineError{0};
  std::atomic<bool> FComIsOpen{false};
  std::unique_ptr<platform::SerialDevice> FHandle;
  std::thread FWriteThread;
  std::thread FEventThread;
};

}  // namespace zov
