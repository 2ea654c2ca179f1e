/*
 * Serves a ByteResponder on a pseudo-terminal: the constructor opens and unlocks the master side,
 * records the slave's path and keeps the slave open in raw mode, then starts a thread that reads
 * the master, feeds the bytes to the device and writes each reply back. The destructor sets the
 * stop flag, joins the thread, then closes both descriptors; the 50 ms poll bounds how long an
 * idle thread takes to see the flag.
 */
#include "sim/line/PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace zov::sim {

PtyServer::PtyServer(ByteResponder& device) : device_(device) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  // On any failure the master is closed and no thread is started.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    if (master_ >= 0) ::close(master_);
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128] = {};
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    throw std::runtime_error("no pseudo-terminal name");
  }
  slavePath_ = name;
  // A failed open here is not fatal; only the raw mode is then skipped.
  slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slaveKeeper_ >= 0) {
    termios t{};
    if (::tcgetattr(slaveKeeper_, &t) == 0) {
      ::cfmakeraw(&t);  // no echo, no line editing before a client sets its own mode
      ::tcsetattr(slaveKeeper_, TCSANOW, &t);
    }
  }
  // Started last, once master_ and slavePath_ are set.
  thread_ = std::thread([this] { run(); });
}

PtyServer::~PtyServer() {
  stop_ = true;
  thread_.join();
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
  ::close(master_);
}

void PtyServer::run() {
  std::array<uint8_t, 256> buf{};
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
    const ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n <= 0) continue;
    for (const Reply& reply : device_.receive(std::span<const uint8_t>(buf.data(), static_cast<std::size_t>(n)))) {
      if (reply.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
      std::size_t off = 0;
      // Partial writes go on from off until the whole reply is out or stop is set.
      while (off < reply.bytes.size() && !stop_) {
        const ssize_t w = ::write(master_, reply.bytes.data() + off, reply.bytes.size() - off);
        // EINTR and EAGAIN retry; any other error drops the rest of this reply.
        if (w < 0 && errno != EINTR && errno != EAGAIN) break;
        if (w > 0) off += static_cast<std::size_t>(w);
      }
    }
  }
}

}  // namespace zov::sim
