#pragma once
// Counts the exceptions that reach the application's exception handler while it lives; the default
// handler is back afterwards.
#include <atomic>
#include <exception>

#include "platform/MessageLoop.h"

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

}  // namespace zov::testsupport
