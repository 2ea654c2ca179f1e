#pragma once
// Which device a COM port opens.
//
// COM1..COM9 (port numbers 0..8) map to /dev/ttyS0../dev/ttyS8. A program overrides a port with
// SetComPortPath(); a program that cannot call it sets the environment variable ZOV_COM<n> (n = 1..9),
// for example ZOV_COM1=/dev/ttyUSB0 or ZOV_COM2=vline:bench. SetComPortPath() wins over the
// environment, the environment over the default.
#include <cstdint>
#include <string>

namespace zov::platform {

inline constexpr uint8_t kComPortCount = 9;

// The device path of port 0..8 (0 = COM1); empty for a port number beyond COM9.
std::string ComPortPath(uint8_t port);
// Overrides the path of port 0..8; an empty path removes the override. Ignored beyond COM9.
void SetComPortPath(uint8_t port, std::string path);

}  // namespace zov::platform
