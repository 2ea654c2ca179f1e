/*
 * Maps a COM port number to a device path, in order of precedence: an override stored under a lock
 * by SetComPortPath, then a non-empty ZOV_COM<n> environment variable, then /dev/ttyS<n>.
 */
#include "platform/serial/ComPortMap.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace zov::platform {

namespace {
std::mutex g_mapLock;
std::array<std::string, kComPortCount> g_overrides;
}  // namespace

std::string ComPortPath(uint8_t port) {
  if (port >= kComPortCount) return {};
  {
    std::lock_guard lock(g_mapLock);
    if (!g_overrides[port].empty()) return g_overrides[port];
  }
  // The variable is numbered from one and the default path from zero: port 0 reads ZOV_COM1 and
  // falls back to /dev/ttyS0.
  const std::string var = "ZOV_COM" + std::to_string(port + 1);
  if (const char* env = std::getenv(var.c_str()); env != nullptr && *env != '\0') return env;
  return "/dev/ttyS" + std::to_string(port);
}

void SetComPortPath(uint8_t port, std::string path) {
  if (port >= kComPortCount) return;
  std::lock_guard lock(g_mapLock);
  g_overrides[port] = std::move(path);
}

}  // namespace zov::platform
