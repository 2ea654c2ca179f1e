#pragma once
// Joins the library's per-thread message loop to Qt's event loop in the thread that creates it.
//
// Qt's loop runs the library's passes: a socket notifier on the loop's wake-up descriptor, one
// notifier per descriptor the loop watches, and a single-shot timer for the loop's next timer; all
// three are brought up to date whenever Qt is about to sleep and after each pass. The other way
// round, a pass that runs inside a Qt handler (a blocking wait, an open or a close) processes Qt's
// events through the loop's nested-pass hook, and a short library timer keeps such a wait from
// sleeping long, so the windows keep repainting and answering while it waits.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/MessageLoop.h"

namespace zov::demo {

class QtMessageLoop : public QObject {
 public:
  // Interval of the library timer that wakes a blocking wait to process Qt's events.
  static constexpr uint32_t NestedTickMs = 20;

  explicit QtMessageLoop(QObject* parent = nullptr);
  ~QtMessageLoop() override;
  QtMessageLoop(const QtMessageLoop&) = delete;
  QtMessageLoop& operator=(const QtMessageLoop&) = delete;

  // Number of library passes this adapter has run from Qt's loop (for tests and diagnostics).
  uint64_t passes() const { return passes_; }

 private:
  struct Notifiers {
    short events = 0;
    std::unique_ptr<QSocketNotifier> read, write;
  };

  void runPass();
  void sync();
  void syncWatches();
  void nestedPass();

  std::unique_ptr<QSocketNotifier> wake_;
  QTimer timer_;
  std::map<int, Notifiers> watched_;
  platform::MessageWindow tick_;
  bool tickArmed_ = false;
  bool inHook_ = false;
  int ownDepth_ = -1;  // depth of the pass this adapter runs at the moment, -1 for none
  uint64_t passes_ = 0;
  QMetaObject::Connection aboutToBlock_;
};

}  // namespace zov::demo
