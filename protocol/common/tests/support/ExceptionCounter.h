#pragma once
// Counts the exceptions that reach the application's exception handler while it lives; the default
// handler is back afterwards.
#include <atomic>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/MessageLoop.h"
#include "protocol/common/Events.h"

namespace zov::testsupport {

class ExceptionCounter {
 public:
  ExceptionCounter() {
    platform::Application::SetExceptionHandler([this](std::exception_ptr) { ++count_; });
  }
  ~ExceptionCounter() { platform::Application::SetExceptionHandler(nullptr); }
  ExceptionCounter(const ExceptionCounter&) = delete;
  ExceptionCounter& operator=(const ExceptionCounter&) = delete;
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

// An answer handler that records each telegram and then throws.
inline tOnRsp recordThenThrow(std::vector<TRecTel>& into) {
  return [&into](platform::TComponent*, TRecTel tel) {
    into.push_back(tel);
    throw std::runtime_error("handler failed");
  };
}

}  // namespace zov::testsupport
