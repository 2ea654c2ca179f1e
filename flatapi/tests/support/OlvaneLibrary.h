/*
 * Wraps one dlopen handle. The constructor loads the library and fills each function-pointer
 * member with the export of the same name, so tests call it as lib->sendrdreq(...). Those pointers
 * are only to be called while the handle is held. unload(), which the destructor also runs,
 * releases it, and mapped() then tells whether anything still keeps the library. pumpUntil and
 * pumpFor drive the loop by calling zov_loop_wait repeatedly.
 */
#pragma once
// The built shared library, loaded by path and resolved by name as a program would, and unloaded
// again. The fixture's pump runs the library's loop through its exported pump functions.
#include <dlfcn.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "flatapi/olvane.h"

namespace zov::testsupport {

class OlvaneLibrary {
 public:
  // RTLD_NOW binds every symbol at load, so an unresolved dependency fails here. A failed open
  // throws with dlerror's text, and the object never exists.
  explicit OlvaneLibrary(const char* path = OLVANE_LIBRARY) : path_(path) {
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
// The global qualifier picks the header's declaration, since inside the class the bare name is the
// member being assigned.
#define OLVANE_RESOLVE(name) name = reinterpret_cast<decltype(&::name)>(resolve(#name));
    OLVANE_RESOLVE(setonrspavail)
    OLVANE_RESOLVE(getprotstate)
    OLVANE_RESOLVE(getprotproperties)
    OLVANE_RESOLVE(setprotproperties)
    OLVANE_RESOLVE(copydata)
    OLVANE_RESOLVE(sendwrreq)
    OLVANE_RESOLVE(sendrdreq)
    OLVANE_RESOLVE(waitwrreq)
    OLVANE_RESOLVE(waitrdreq)
    OLVANE_RESOLVE(setretrycnt)
    OLVANE_RESOLVE(closechannels)
    OLVANE_RESOLVE(getactinvprot)
    OLVANE_RESOLVE(setinvprot)
    OLVANE_RESOLVE(getinvprot)
    OLVANE_RESOLVE(zov_loop_wakeup_fd)
    OLVANE_RESOLVE(zov_loop_next_timer_ms)
    OLVANE_RESOLVE(zov_loop_process)
    OLVANE_RESOLVE(zov_loop_wait)
#undef OLVANE_RESOLVE
  }
  ~OlvaneLibrary() { unload(); }
  OlvaneLibrary(const OlvaneLibrary&) = delete;
  OlvaneLibrary& operator=(const OlvaneLibrary&) = delete;

  // Nulling the handle makes a second call do nothing, such as the destructor's after an explicit
  // unload.
  void unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
  }
  // Whether the library is still mapped into the process (by anyone).
  bool mapped() const {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, but it adds a reference,
    // which the dlclose gives back.
    void* h = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
  }

  // Runs the library's loop until done() or the bound has passed; false on time-out.
  template <class F>
  bool pumpUntil(F done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      // The deadline is checked only between waits, so a time-out can be reported up to one wait
      // later than the bound.
      if (std::chrono::steady_clock::now() > deadline) return false;
      zov_loop_wait(20);
    }
    return true;
  }
  void pumpFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) zov_loop_wait(5);
  }

  decltype(&::setonrspavail) setonrspavail;
  decltype(&::getprotstate) getprotstate;
  decltype(&::getprotproperties) getprotproperties;
  decltype(&::setprotproperties) setprotproperties;
  decltype(&::copydata) copydata;
  decltype(&::sendwrreq) sendwrreq;
  decltype(&::sendrdreq) sendrdreq;
  decltype(&::waitwrreq) waitwrreq;
  decltype(&::waitrdreq) waitrdreq;
  decltype(&::setretrycnt) setretrycnt;
  decltype(&::closechannels) closechannels;
  decltype(&::getactinvprot) getactinvprot;
  decltype(&::setinvprot) setinvprot;
  decltype(&::getinvprot) getinvprot;
  decltype(&::zov_loop_wakeup_fd) zov_loop_wakeup_fd;
  decltype(&::zov_loop_next_timer_ms) zov_loop_next_timer_ms;
  decltype(&::zov_loop_process) zov_loop_process;
  decltype(&::zov_loop_wait) zov_loop_wait;

 private:
  void* resolve(const char* name) {
    void* p = ::dlsym(handle_, name);
    // A missing export throws from the constructor, before any test can call through a null
    // pointer.
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
  }

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace zov::testsupport
