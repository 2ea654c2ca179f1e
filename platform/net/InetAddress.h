#pragma once
// IPv4 addresses of the socket components: dotted text in the form users type it, and host names.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zov::platform {

// Four decimal numbers 0..255 separated by points; leading zeros are decimal ("010" is 10, as the
// zero-padded "000.000.000.000" form expects), not octal. Anything else: nullopt.
std::optional<in_addr> ParseDottedAddress(std::string_view text);

// A dotted address as above, or else a host name resolved to its first IPv4 address. On failure
// nullopt, with the reason in *error (an errno value) when error is given.
std::optional<in_addr> ResolveHost(const std::string& hostOrAddress, int* error = nullptr);

sockaddr_in MakeSockAddr(in_addr address, uint16_t port);
std::string FormatAddress(in_addr address);

}  // namespace zov::platform
