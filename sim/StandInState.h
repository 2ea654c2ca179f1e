#pragma once
// The process-wide state of a stand-in library, held so that it outlives every call into the
// library.
//
// A function-local static would be destroyed by the exit handlers, which at process exit run before
// the loader's finalisers; the finaliser of the program's own library (which closes its lines into
// the stand-in) would then call into a destroyed object. So the state is made on first use in
// storage of its own and destroyed only when the library itself is unloaded (dlclose), never at exit.
//
// Each library declares its state with ZOV_STAND_IN_STATE (below): the holder, its exit mark and a
// finaliser that calls release(). The exit mark is registered with the exit handlers when the library is loaded: at exit
// they run before the finaliser, so it finds the mark set and keeps the state; at dlclose they run
// after it, so it finds the mark clear and destroys the state, and no thread of it is left running
// code that is unmapped.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zov::sim {

template <class T>
class StandInState {
 public:
  constexpr StandInState() = default;
  StandInState(const StandInState&) = delete;
  StandInState& operator=(const StandInState&) = delete;

  T& get() {
    // Placement into the storage above (no allocation), so that a class that only its holder may
    // make can befriend it.
    std::call_once(made_, [this] { obj_ = ::new (static_cast<void*>(storage_)) T; });
    return *obj_;
  }

  // From the library's finaliser.
  void release() {
    if (exiting_.load(std::memory_order_acquire) || !obj_) return;
    std::destroy_at(std::exchange(obj_, nullptr));
  }

  void markExit() { exiting_.store(true, std::memory_order_release); }

 private:
  std::once_flag made_;
  std::atomic<bool> exiting_{false};
  T* obj_ = nullptr;
  alignas(T) std::byte storage_[sizeof(T)]{};
};

// No exit handler of its own: only the mark is registered with them.
static_assert(std::is_trivially_destructible_v<StandInState<int>>);

template <class T>
class StandInExitMark {
 public:
  explicit StandInExitMark(StandInState<T>& state) : state_(state) {}
  StandInExitMark(const StandInExitMark&) = delete;
  StandInExitMark& operator=(const StandInExitMark&) = delete;
  ~StandInExitMark() { state_.markExit(); }

 private:
  StandInState<T>& state_;
};

}  // namespace zov::sim

// In one source file of the library, at namespace scope: the holder `standInState` of the library's
// state of type T, its exit mark, and the library's finaliser.
#define ZOV_STAND_IN_STATE(T)                                                          \
  namespace {                                                                          \
  constinit ::zov::sim::StandInState<T> standInState;                                  \
  const ::zov::sim::StandInExitMark<T> standInExitMark{standInState};                  \
  __attribute__((destructor)) void releaseStandInState() { standInState.release(); }   \
  }
