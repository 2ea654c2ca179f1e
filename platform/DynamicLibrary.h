#pragma once
// Loading interface libraries at run time by the name a driver knows them by ("nican.DLL").
//
// A library name is mapped to a shared object name: the base name, lower-cased, without a ".dll"
// extension, with a "lib" prefix and ".so" ("nican.DLL" -> "libnican.so"). Where it is looked for:
//   - when a search directory is set, with SetLibrarySearchDir (tests point it at their stand-in
//     libraries) or else through the environment variable ZOV_LIB_DIR: in that directory only, so
//     that a test of a missing library cannot pick up another copy from elsewhere;
//   - otherwise in the directory of the running executable, then through the system's normal
//     search (LD_LIBRARY_PATH, the run path, the cache, the default directories).
// A name that holds a '/' is a path and is loaded as it stands. A shared object that is found but
// cannot be loaded (not an ELF object, unresolved symbols) is reported with the loader's error: a
// broken library is never silently replaced by another one.
#include <string>
#include <string_view>
#include <type_traits>

namespace zov::platform {

// Environment variable naming a directory to search for interface libraries.
inline constexpr const char* kLibDirVariable = "ZOV_LIB_DIR";

// "nican.DLL" -> "libnican.so"; "C:\\Drivers\\PAPI.DLL" -> "libpapi.so"; "libx.so" stays.
std::string SharedObjectName(std::string_view libraryName);

// Sets the one directory searched (it takes precedence over ZOV_LIB_DIR); an empty string clears
// it. Thread-safe.
void SetLibrarySearchDir(std::string dir);
std::string LibrarySearchDir();

// Directory of the running executable ("" when it cannot be found out).
std::string ExecutableDir();

// A loaded shared object, unloaded when the object goes. Move-only.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Loads at once; check IsLoaded() and Error().
  explicit DynamicLibrary(std::string_view libraryName) { Load(libraryName); }
  ~DynamicLibrary() { Unload(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Unloads what is loaded, then loads libraryName. False with Error() set when it is not found.
  bool Load(std::string_view libraryName);
  void Unload();
  bool IsLoaded() const { return FHandle != nullptr; }

  // Address of an exported symbol; nullptr (and Error() set) when missing or nothing is loaded.
  void* Symbol(const char* name);
  // The exported function `name` as a pointer of type Fn*; nullptr when missing.
  template <class Fn>
  Fn* Function(const char* name) {
    static_assert(std::is_function_v<Fn>, "Function<Fn> takes a function type, e.g. int(int)");
    return reinterpret_cast<Fn*>(Symbol(name));
  }

  // The file that was loaded (as found by the search).
  const std::string& Path() const { return FPath; }
  // Why the last Load or Symbol failed; empty after success.
  const std::string& Error() const { return FError; }

 private:
  void* FHandle = nullptr;
  std::string FPath;
  std::string FError;
};

// The same in the shape the drivers' board bindings were written for. Handles returned by
// LoadLibrary are tracked: GetProcAddress and FreeLibrary refuse a handle that is null, was never
// returned, or was freed as often as it was loaded, instead of passing it to the loader.
using HMODULE = void*;

// nullptr when the library is not found; LastLibraryError() tells why.
HMODULE LoadLibrary(std::string_view libraryName);
// nullptr when the entry point is missing or the handle is not a loaded library.
void* GetProcAddress(HMODULE module, const char* procName);
// Drops one reference; the object is unloaded with the last. False for a handle not loaded.
bool FreeLibrary(HMODULE module);
// Message of the last failure of the three above in the calling thread.
std::string LastLibraryError();

template <class Fn>
Fn* GetProcAddressAs(HMODULE module, const char* procName) {
  static_assert(std::is_function_v<Fn>, "GetProcAddressAs<Fn> takes a function type");
  return reinterpret_cast<Fn*>(GetProcAddress(module, procName));
}

}  // namespace zov::platform
