/*
 * Loads shared objects by a name that may end in .dll and looks up their entry points, in two
 * forms. DynamicLibrary owns one handle and keeps its own error text, while LoadLibrary,
 * GetProcAddress and FreeLibrary work on raw handles counted in a map under gModulesMutex and keep
 * the last error per thread. Both go through Open, which maps the name with SharedObjectName and
 * searches the directory set by SetLibrarySearchDir or kLibDirVariable; without either, it tries
 * the executable's directory and then the system search.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <mutex>
#include <utility>

namespace zov::platform {
namespace {

// Guards gSearchDir, which any thread may set or read.
std::mutex gDirMutex;
std::string gSearchDir;

// Lowercases only s, so suffix must already be lowercase.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string DlError() {
  const char* e = ::dlerror();
  return e ? e : "unknown loader error";
}

struct Opened {
  void* handle = nullptr;
  std::string path;
  std::string error;
};

// A name containing '/' is loaded as given without any search. RTLD_NOW resolves all symbols at
// load, so missing ones fail here; RTLD_LOCAL keeps the library's symbols out of later lookups.
Opened Open(std::string_view libraryName) {
  Opened r;
  if (libraryName.empty()) {
    r.error = "empty library name";
    return r;
  }
  const std::string name(libraryName);
  if (name.find('/') != std::string::npos) {
    r.handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (r.handle) r.path = name;
    else r.error = DlError();
    return r;
  }
  const std::string so = SharedObjectName(name);
  std::string searchDir = LibrarySearchDir();
  if (searchDir.empty()) {
    const char* env = std::getenv(kLibDirVariable);
    searchDir = env ? env : "";
  }
  const std::string dir = searchDir.empty() ? ExecutableDir() : searchDir;
  const std::string path = dir + "/" + so;
  // dir is empty when ExecutableDir fails, so no path is tried then.
  if (!dir.empty() && FileExists(path)) {
    r.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (r.handle) r.path = path;
    else r.error = "library " + name + " found as " + path + " but not loaded: " + DlError();
    return r;
  }
  // An explicit search directory is the only place looked in; the system search is not tried.
  if (!searchDir.empty()) {
    r.error = "library " + name + " (" + so + ") not found in " + searchDir;
    return r;
  }
  r.handle = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (r.handle) {
    r.path = so;
    return r;
  }
  r.error = "library " + name + " (" + so + ") not found in " + dir + " nor by the system search: " + DlError();
  return r;
}

// Handles given out by LoadLibrary with the number of loads not yet freed.
std::mutex gModulesMutex;
// Created on first use.
std::map<void*, int>& Modules() {
  static std::map<void*, int> modules;
  return modules;
}
// Per thread, in a fixed buffer: a thread_local with a destructor would keep a shared object that
// holds this code loaded until the thread ends, and registering the destructor takes the loader's lock.
thread_local char tLastError[512];
// Text beyond 511 characters is cut off; empty text clears the error.
void SetLastError(std::string_view text) {
  const std::size_t n = std::min(text.size(), sizeof tLastError - 1);
  if (n > 0) std::memcpy(tLastError, text.data(), n);
  tLastError[n] = '\0';
}

}  // namespace

// Drops any path, lowercases, and wraps in lib...so: "Dir\\Foo.DLL" gives "libfoo.so", "bar" gives
// "libbar.so", and "libbar.so" stays as it is.
std::string SharedObjectName(std::string_view libraryName) {
  const auto slash = libraryName.find_last_of("\\/");
  std::string_view base = slash == std::string_view::npos ? libraryName : libraryName.substr(slash + 1);
  std::string lower(base);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.starts_with("lib") && lower.ends_with(".so")) return lower;
  if (EndsWithNoCase(lower, ".dll")) lower.resize(lower.size() - 4);
  return "lib" + lower + ".so";
}

// Trailing slashes are removed, but a lone "/" is kept.
void SetLibrarySearchDir(std::string dir) {
  std::lock_guard lock(gDirMutex);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  gSearchDir = std::move(dir);
}

std::string LibrarySearchDir() {
  std::lock_guard lock(gDirMutex);
  return gSearchDir;
}

// readlink does not add a terminator and cuts long paths silently, so a result filling the buffer
// is treated as failure. A file directly in / gives "/".
std::string ExecutableDir() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
  buf.resize(static_cast<std::size_t>(n));
  const auto slash = buf.find_last_of('/');
  return slash == std::string::npos ? "" : buf.substr(0, slash == 0 ? 1 : slash);
}

// The source keeps no handle, so its destructor does not close the moved library.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : FHandle(std::exchange(other.FHandle, nullptr)), FPath(std::move(other.FPath)), FError(std::move(other.FError)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // The current library is closed before the other's is taken over.
    Unload();
    FHandle = std::exchange(other.FHandle, nullptr);
    FPath = std::move(other.FPath);
    FError = std::move(other.FError);
  }
  return *this;
}

bool DynamicLibrary::Load(std::string_view libraryName) {
  Unload();
  Opened o = Open(libraryName);
  FHandle = o.handle;
  FPath = std::move(o.path);
  FError = std::move(o.error);
  return FHandle != nullptr;
}

void DynamicLibrary::Unload() {
  if (FHandle) ::dlclose(FHandle);
  FHandle = nullptr;
  FPath.clear();
}

// dlerror is cleared before dlsym so an earlier error cannot be mistaken for this lookup's.
void* DynamicLibrary::Symbol(const char* name) {
  // A null handle would make dlsym search the whole process: never pass it on.
  if (!FHandle) {
    FError = "no library loaded";
    return nullptr;
  }
  if (!name || !*name) {
    FError = "empty entry point name";
    return nullptr;
  }
  ::dlerror();
  void* p = ::dlsym(FHandle, name);
  if (!p) FError = "entry point " + std::string(name) + " not found in " + FPath;
  else FError.clear();
  return p;
}

HMODULE LoadLibrary(std::string_view libraryName) {
  Opened o = Open(libraryName);
  if (!o.handle) {
    SetLastError(o.error);
    return nullptr;
  }
  std::lock_guard lock(gModulesMutex);
  // dlopen gives the same handle for a library already loaded, so repeated loads share one entry
  // whose count rises.
  ++Modules()[o.handle];
  SetLastError({});
  return o.handle;
}

void* GetProcAddress(HMODULE module, const char* procName) {
  // Held across dlsym so that another thread cannot free the module in between.
  std::lock_guard lock(gModulesMutex);
  if (!module || !Modules().contains(module)) {
    SetLastError("not a loaded library");
    return nullptr;
  }
  if (!procName || !*procName) {
    SetLastError("empty entry point name");
    return nullptr;
  }
  void* p = ::dlsym(module, procName);
  if (!p) SetLastError("entry point " + std::string(procName) + " not found");
  else SetLastError({});
  return p;
}

bool FreeLibrary(HMODULE module) {
  {
    std::lock_guard lock(gModulesMutex);
    auto it = module ? Modules().find(module) : Modules().end();
    if (it == Modules().end()) {
      SetLastError("not a loaded library");
      return false;
    }
    // The entry goes at zero so later GetProcAddress calls refuse the handle; dlclose still runs
    // once per FreeLibrary, matching each dlopen.
    if (--it->second == 0) Modules().erase(it);
  }
  ::dlclose(module);
  SetLastError({});
  return true;
}

// The text belongs to the calling thread only.
std::string LastLibraryError() { return std::string(tLastError); }

}  // namespace zov::platform
