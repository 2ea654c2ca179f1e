/*
 * Joins the library's message loop and Qt's event loop in both directions. Qt calls runPass when
 * the wake-up descriptor, a watched descriptor or the single-shot timer fires; after each pass,
 * and whenever Qt is about to sleep, sync copies the loop's watched descriptors and next timer
 * deadline into notifiers and the QTimer. A pass that starts anywhere else reaches nestedPass
 * through the loop's hook, which arms a short library timer and lets Qt process its events.
 * ownDepth_ is how nestedPass tells the adapter's own pass apart from the others.
 */
#include "demo/QtMessageLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <poll.h>

namespace zov::demo {

namespace loop = platform::loop;

// tick_'s handler ignores its messages: the tick timer only has to wake a blocking library wait.
QtMessageLoop::QtMessageLoop(QObject* parent)
    : QObject(parent), tick_([](platform::TMessage&) {}) {
  wake_ = std::make_unique<QSocketNotifier>(loop::WakeupFd(), QSocketNotifier::Read, this);
  connect(wake_.get(), &QSocketNotifier::activated, this, [this] { runPass(); });
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { runPass(); });
  // Without an event dispatcher for this thread, nothing disarms the tick when Qt goes to sleep.
  if (auto* d = QAbstractEventDispatcher::instance(thread()))
    aboutToBlock_ = connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      // Qt sleeps only outside every library pass: a blocking wait needs no wake-up tick then.
      if (tickArmed_ && loop::Depth() == 0) {
        platform::KillTimer(tick_.handle(), 1);
        tickArmed_ = false;
      }
      sync();
    });
  // Only the hook is installed here; the first sync below fills the notifiers and the timer before
  // any pass has run.
  loop::SetNestedPassHook([this] { nestedPass(); }, 1);
  sync();
}

QtMessageLoop::~QtMessageLoop() {
  loop::SetNestedPassHook(nullptr);
  disconnect(aboutToBlock_);
}

// ownDepth_ is set to the depth this pass will run at, so nestedPass skips it. The saved value
// brings back an outer own pass when runPass is entered again from Qt handlers inside a nested
// pass.
void QtMessageLoop::runPass() {
  const int saved = ownDepth_;
  ownDepth_ = loop::Depth() + 1;
  ++passes_;
  loop::ProcessMessages();
  ownDepth_ = saved;
  sync();
}

void QtMessageLoop::sync() {
  syncWatches();
  // A negative value means no library timer is pending. The timer is restarted only if it is idle
  // or would fire too late: with 500 ms remaining and ms 100 it restarts at 100, and with 50 ms
  // remaining it is kept.
  const int ms = loop::NextTimerMs();
  if (ms < 0)
    timer_.stop();
  else if (!timer_.isActive() || timer_.remainingTime() > ms)
    timer_.start(ms);
}

void QtMessageLoop::syncWatches() {
  const auto now = loop::Watched();
  // A notifier is dropped when its descriptor is no longer watched or its event mask has changed;
  // the second loop creates fresh notifiers for the new mask.
  for (auto it = watched_.begin(); it != watched_.end();) {
    bool keep = false;
    for (const auto& w : now) keep |= (w.fd == it->first && w.events == it->second.events);
    it = keep ? std::next(it) : watched_.erase(it);
  }
  for (const auto& w : now) {
    if (watched_.count(w.fd)) continue;
    Notifiers& n = watched_[w.fd];
    n.events = w.events;
    if (w.events & (POLLIN | POLLPRI)) {
      n.read = std::make_unique<QSocketNotifier>(w.fd, QSocketNotifier::Read);
      connect(n.read.get(), &QSocketNotifier::activated, this, [this] { runPass(); });
    }
    if (w.events & POLLOUT) {
      n.write = std::make_unique<QSocketNotifier>(w.fd, QSocketNotifier::Write);
      connect(n.write.get(), &QSocketNotifier::activated, this, [this] { runPass(); });
    }
  }
}

void QtMessageLoop::nestedPass() {
  // The adapter's own pass was started by Qt, which needs no events processed for it; a pass inside
  // Qt's handlers, started from inside this hook, must not recurse into Qt once more.
  if (inHook_ || loop::Depth() == ownDepth_) return;
  struct HookGuard {
    bool& flag;
    explicit HookGuard(bool& f) : flag(f) { flag = true; }
    ~HookGuard() { flag = false; }
  } guard(inHook_);
  // If SetTimer returns zero, tickArmed_ stays false, so the next nested pass tries again.
  if (!tickArmed_) tickArmed_ = platform::SetTimer(tick_.handle(), 1, NestedTickMs) != 0;
  syncWatches();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace zov::demo
