/*
 * Holds the process-wide OS family in an atomic, which is NT until SetOsFamily changes it, and
 * fills version records to match that family.
 */
#include "platform/OsFamily.h"

#include <atomic>

namespace zov::platform {

namespace {
std::atomic<OsFamily> family{OsFamily::NT};
}  // namespace

void SetOsFamily(OsFamily f) { family.store(f); }
OsFamily GetOsFamily() { return family.load(); }

// Reads the family once, so all four filled fields describe the same family; szCSDVersion and the
// size field keep whatever the caller put there.
bool GetVersionExA(TOsVersionInfo& info) {
  if (info.dwOSVersionInfoSize != sizeof(TOsVersionInfo)) return false;
  const bool nt = GetOsFamily() == OsFamily::NT;
  info.dwMajorVersion = nt ? 5 : 4;
  info.dwMinorVersion = nt ? 0 : 10;
  info.dwBuildNumber = nt ? 2195 : 2222;
  info.dwPlatformId = nt ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
  return true;
}

}  // namespace zov::platform
