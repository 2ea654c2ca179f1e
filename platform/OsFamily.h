#pragma once
// Which operating-system family the drivers believe they run on. Some board libraries come in one
// build per family, and a driver picks the file by the platform id of the version record. The NT
// family unless a program or a test says otherwise.
#include <cstdint>

namespace zov::platform {

enum class OsFamily : uint8_t { NT, Win95 };

inline constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// The version record a driver asks for (148 bytes); only the platform id is filled in meaningfully.
struct TOsVersionInfo {
  uint32_t dwOSVersionInfoSize = sizeof(TOsVersionInfo);
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 0;
  char szCSDVersion[128] = {};
};
static_assert(sizeof(TOsVersionInfo) == 148);

// Thread-safe.
void SetOsFamily(OsFamily family);
OsFamily GetOsFamily();
// Fills the record for the current family; false when its size field is not that of the record.
bool GetVersionExA(TOsVersionInfo& info);

}  // namespace zov::platform
