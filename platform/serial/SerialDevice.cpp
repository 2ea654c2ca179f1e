/*
 * Picks the back-end by path prefix: a virtual-line path goes on without its prefix, and any other
 * path opens as a termios device.
 */
#include "platform/serial/SerialDevice.h"

#include "platform/serial/TermiosDevice.h"
#include "platform/serial/VirtualLine.h"

namespace zov::platform {

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path) {
  if (path.starts_with(kVirtualLinePrefix)) return OpenVirtualLineDevice(path.substr(kVirtualLinePrefix.size()));
  return OpenTermiosDevice(path);
}

}  // namespace zov::platform
