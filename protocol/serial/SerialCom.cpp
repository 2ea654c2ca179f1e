#include "protocol/serial/SerialCom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"

namespace zov {

namespace pf = zov::platform;

namespace {

constexpr auto kStartWait = std::chrono::milliseconds(5000);
constexpr uint32_t kWriteTimeoutMs = 30000;

// Above-normal priority where the system allows it; an unprivileged process keeps its priority.
void RaiseThreadPriority() {
  const pid_t tid = gettid();
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - 2);
}

pf::Parity ParityOf(char parity) {
  switch (parity) {
    case 'E': return pf::Parity::Even;
    case 'O': return pf::Parity::Odd;
    case 'M': return pf::Parity::Mark;
    case 'S': return pf::Parity::Space;
    default: return pf::Parity::None;
  }
}

}  // namespace

void TSerialCom::TSignal::set() {
  {
    std::lock_guard lock(m_);
    set_ = true;
  }
  cv_.notify_one();
}

bool TSerialCom::TSignal::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  const bool got = cv_.wait_for(lock, timeout, [&] { return set_; });
  set_ = false;
  return got;
}

void TSerialCom::TSignal::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return set_; });
  set_ = false;
}

void TSerialCom::TSignal::reset() {
  std::lock_guard lock(m_);
  set_ = false;
}

TSerialCom::TSerialCom() = default;

TSerialCom::~TSerialCom() {
  // The port is closed here too: its threads must not outlive the object they run on.
  if (FHandle) ComReset();
  StopThreads();
}

int32_t TSerialCom::OpenComPort(uint8_t port, int32_t baud, uint8_t dataBits, char parity) {
  if (FHandle) {
    if (FStop.load() && !OnPortThread()) {
      ComReset();  // stopped from inside the callback: finish that close first
    } else {
      return -3;
    }
  }
  const std::string path = pf::ComPortPath(port);
  if (path.empty() || baud <= 0) return -2;
  auto device = pf::OpenSerialDevice(path);
  if (!device) return -2;
  if (!device->configure({static_cast<uint32_t>(baud), dataBits, ParityOf(parity), 1})) return -2;
  // Without flow control RTS and DTR are the driver's to switch; they start off.
  device->setRTS(false);
  device->setDTR(false);
  device->setEventMask(EV_RXCHAR);

  FHandle = std::move(device);
  {
    // Whatever a reset cut short is gone: the port starts with nothing to send.
    std::lock_guard lock(FLock);
    FTxCount = 0;
    FTxOffset = 0;
    FTxFresh = false;
    FTxNotReady = false;
  }
  FComIsOpen = true;
  FStop = false;
  FWriteSignal.reset();
  FWakeEvent.reset();
  FEventSignal.reset();
  try {
    FWriteThread = std::thread(&TSerialCom::WriteThread, this);
    FWriteSignal.wait(kStartWait);
    FEventThread = std::thread(&TSerialCom::EventThread, this);
    FEventSignal.wait(kStartWait);
  } catch (const std::system_error&) {
    ComReset();
    return -2;
  }
  return 0;
}

bool TSerialCom::OnPortThread() const {
  const auto self = std::this_thread::get_id();
  return self == FWriteThread.get_id() || self == FEventThread.get_id();
}

void TSerialCom::StopThreads() {
  // Not under FLock: the write thread holds it for a whole write, which only stopWaits() ends. A
  // sender waiting for that write is released by the write thread's own notification.
  FStop = true;
  FWakeEvent.set();
  if (FHandle) FHandle->stopWaits();
  if (FWriteThread.joinable()) FWriteThread.join();
  if (FEventThread.joinable()) FEventThread.join();
}

int32_t TSerialCom::ComReset() {
  if (!FHandle) return -4;
  if (OnPortThread()) {
    // The callback's own thread cannot wait for itself: stop everything, close later.
    FStop = true;
    FWakeEvent.set();
    FHandle->stopWaits();
    return -4;
  }
  {
    std::lock_guard lock(FProcLock);
    FEventProc = nullptr;
    FEventPara = nullptr;
  }
  StopThreads();
  FHandle.reset();
  FComIsOpen = false;
  return 0;
}

int32_t TSerialCom::SetComEvent(uint32_t mask, TUserEventProc proc, void* para) {
  if (!FHandle) return -4;
  std::lock_guard lock(FLock);
  // The new callback is in place before an event of the new mask can be read: the comm-event
  // thread takes FProcLock after each wait.
  std::lock_guard procLock(FProcLock);
  FHandle->setEventMask(mask);
  FEventProc = std::move(proc);
  FEventPara = para;
  return 0;
}

int32_t TSerialCom::SerXmit(const uint8_t* buf, uint16_t len) {
  if (!FHandle) return -4;
  if (buf == nullptr) len = 0;
  const uint16_t n = std::min<uint16_t>(len, kTxBufSize);
  {
    std::unique_lock lock(FLock);
    // Bytes handed over earlier go out first; a write thread that never comes round (stopped, or a
    // device that hangs past the write time-out) does not hold the caller for good.
    FTxTaken.wait_for(lock, std::chrono::milliseconds(kWriteTimeoutMs) + kStartWait,
                      [&] { return !FTxFresh || FStop.load(); });
    if (n > 0) std::memcpy(FTxBuf.data(), buf, n);
    FTxCount = n;
    FTxOffset = 0;
    FTxNotReady = n > 0;  // nothing to send is never "not yet sent"
    FTxFresh = n > 0;
  }
  FWakeEvent.set();
  return n;
}

int32_t TSerialCom::SerXmit(std::span<const uint8_t> data) {
  return SerXmit(data.data(), static_cast<uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF)));
}

int32_t TSerialCom::SerRecv(void* buf, uint16_t maxCount, uint16_t& count) {
  if (!FHandle) return -4;
  std::lock_guard lock(FLock);
  count = 0;
  uint32_t n = GetComState();
  if (n > 0 && buf != nullptr) {
    n = std::min<uint32_t>(n, maxCount);
    count = static_cast<uint16_t>(FHandle->read(std::span(static_cast<uint8_t*>(buf), n)));
  }
  return 0;
}

void TSerialCom::RecBuffClear() {
  if (!FHandle) return;
  std::array<uint8_t, 100> scratch{};
  uint16_t got = 0;
  do {
    got = 0;
    SerRecv(scratch.data(), scratch.size(), got);
  } while (got > 0);
  FLineError = 0;
}

int32_t TSerialCom::LineErrorOf(uint32_t errorWord, int32_t stored) {
  if (errorWord & pf::CE_OVERRUN) stored = -9;
  if (errorWord & pf::CE_FRAME) stored = -8;
  if (errorWord & pf::CE_RXPARITY) stored = -7;
  return stored;
}

uint32_t TSerialCom::GetComState() {
  if (!FHandle) return static_cast<uint32_t>(-4);
  if (const uint32_t errors = FHandle->takeErrors(); errors != 0) {
    // One read-modify-write, so an error reported at the same time by another thread is not lost.
    int32_t stored = FLineError.load();
    while (!FLineError.compare_exchange_weak(stored, LineErrorOf(errors, stored))) {
    }
  }
  return static_cast<uint32_t>(FHandle->queued());
}

int32_t TSerialCom::GetComError() {
  if (!FHandle) return 0;
  GetComState();
  return FLineError.exchange(0);
}

int32_t TSerialCom::ComRTSOn() {
  if (!FHandle) return -4;
  FHandle->setRTS(true);
  return 0;
}

int32_t TSerialCom::ComRTSOff() {
  if (!FHandle) return -4;
  FHandle->setRTS(false);
  return 0;
}

int32_t TSerialCom::ComDTROn() {
  if (!FHandle) return -4;
  FHandle->setDTR(true);
  return 0;
}

int32_t TSerialCom::ComDTROff() {
  if (!FHandle) return -4;
  FHandle->setDTR(false);
  return 0;
}

uint32_t TSerialCom::GetModemStatus() {
  if (!FHandle) return 0;
  return FHandle->modemStatus().value_or(0);
}

bool TSerialCom::ComStateCTS() { return (GetModemStatus() & pf::MS_CTS_ON) != 0; }

int32_t TSerialCom::HtimerDivFor(int64_t frequency, int32_t baud, int32_t delay) {
  if (frequency <= 0 || frequency > std::numeric_limits<uint32_t>::max()) return 0;
  int64_t divisor = 1600;
  switch (baud) {
    case 1200: divisor = 100; break;
    case 2400: divisor = 200; break;
    case 4800: divisor = 400; break;
    case 9600: divisor = 800; break;
    default: break;
  }
  int64_t ticks = frequency / divisor;
  if (delay != 0) ticks += frequency * int64_t{delay} / 1'000'000;
  // A delay too long for the result gets the longest hold-off, not a wrapped one.
  return static_cast<int32_t>(std::clamp<int64_t>(ticks, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t TSerialCom::GetHtimerDiv(int32_t baud, int32_t delay) {
  int64_t frequency = 0;
  try {
    frequency = pf::QueryPerformanceFrequency();
  } catch (...) {
    frequency = 0;
  }
  return HtimerDivFor(frequency, baud, delay);
}

void TSerialCom::RtsHoldOff(int64_t ticks) {
  if (ticks <= 0) {
    pf::Sleep(1);
    return;
  }
  // 64-bit counter, so no wrap; the steady clock bounds the wait should the counter stand still.
  const int64_t start = pf::QueryPerformanceCounter();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::microseconds(MaxRtsDelayMicros) +
                     std::chrono::milliseconds(100);
  while (pf::QueryPerformanceCounter() - start <= ticks && std::chrono::steady_clock::now() < bound) {
  }
}

void TSerialCom::WriteThread() {
  RaiseThreadPriority();
  FWriteSignal.set();
  do {
    std::unique_lock lock(FLock);
    if (FTxCount > 0) {
      const auto pending = std::span(FTxBuf).subspan(static_cast<std::size_t>(FTxOffset),
                                                     static_cast<std::size_t>(FTxCount));
      const auto written = static_cast<int32_t>(FHandle->write(pending, kWriteTimeoutMs));
      FTxCount -= written;
      if (FTxCount == 0) {
        FTxNotReady = false;
      } else {
        FTxOffset += written;
      }
    }
    FTxFresh = false;
    lock.unlock();
    FTxTaken.notify_all();
    if (FStop) break;
    FWakeEvent.wait();
  } while (!FStop);
  {
    // Nothing more is taken: a sender waiting for bytes handed over before goes on. Under FLock, so
    // that a sender that has just found the stop request unset cannot miss this.
    std::lock_guard lock(FLock);
    FTxFresh = false;
  }
  FTxTaken.notify_all();
  FWriteSignal.set();
}

void TSerialCom::EventThread() {
  RaiseThreadPriority();
  FEventSignal.set();
  do {
    uint32_t events = 0;
    const pf::WaitResult result = FHandle->waitEvent(events);
    if (result == pf::WaitResult::Stopped || result == pf::WaitResult::Failed) break;
    if (result != pf::WaitResult::Events || events == 0) continue;
    TUserEventProc proc;
    void* para = nullptr;
    {
      std::lock_guard lock(FProcLock);
      proc = FEventProc;
      para = FEventPara;
    }
    if (!proc) continue;
    try {
      proc(events, para);
    } catch (...) {
      pf::Application::HandleException(std::current_exception());
    }
  } while (!FStop);
  FEventSignal.set();
}

}  // namespace zov
