/*
 * Converts IPv4 addresses between text and socket structures. A strict dotted parser is tried
 * before the system resolver, and small helpers build a sockaddr_in and format an address.
 */
#include "platform/net/InetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zov::platform {

std::optional<in_addr> ParseDottedAddress(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    uint32_t part = 0;
    std::size_t digits = 0;
    // The cap stops after a fourth digit so that the check below rejects the part: "1000" reads 4
    // digits and fails, while "010" gives 10.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Trailing text, a fifth part included, is refused.
  if (i != text.size()) return std::nullopt;
  in_addr a{};
  a.s_addr = htonl(value);
  return a;
}

std::optional<in_addr> ResolveHost(const std::string& hostOrAddress, int* error) {
  if (auto a = ParseDottedAddress(hostOrAddress)) return a;
  // Digits and points alone are an address, never a name: the resolver would read "127.1" its own way.
  if (hostOrAddress.find_first_not_of("0123456789.") == std::string::npos) {
    if (error) *error = EADDRNOTAVAIL;
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(hostOrAddress.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // Only EAI_SYSTEM carries an errno value; every other resolver failure becomes EHOSTUNREACH.
    if (error) *error = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return std::nullopt;
  }
  // Only the first result is used; with AF_INET in the hints, its ai_addr is a sockaddr_in.
  in_addr a = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return a;
}

sockaddr_in MakeSockAddr(in_addr address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  return sa;
}

std::string FormatAddress(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace zov::platform
