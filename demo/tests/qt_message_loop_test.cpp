// The adapter: Qt's loop runs the library's posts, timers and watched descriptors, and a blocking
// wait started from a Qt handler keeps processing Qt's events.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <poll.h>
#include <unistd.h>

#include <array>

#include "demo/QtMessageLoop.h"
#include "platform/MessageLoop.h"
#include "support/TestApp.h"

namespace zov::demo {
namespace {

namespace loop = platform::loop;

// The application exists before the adapter that the fixture holds.
struct WithApp {
  WithApp() { testing::TestApp(); }
};

class QtMessageLoopTest : public ::testing::Test, WithApp {
 protected:

  // Runs Qt's loop until done() or the limit; true when done() came true.
  bool runQtUntil(const std::function<bool()>& done, int limitMs = 5000) {
    // Qt's own loop, which sleeps between events, as the program's loop does.
    QEventLoop qtLoop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (done()) qtLoop.quit();
    });
    check.start(5);
    QTimer::singleShot(limitMs, &qtLoop, &QEventLoop::quit);
    if (!done()) qtLoop.exec();
    return done();
  }

  QtMessageLoop adapter;
};

TEST_F(QtMessageLoopTest, PostedMessagesAndTimersRunInQtsLoop) {
  int posted = 0, ticks = 0;
  platform::MessageWindow w([&](platform::TMessage& m) {
    if (m.Msg == platform::WM_USER + 1) ++posted;
    if (m.Msg == platform::WM_TIMER) ++ticks;
  });
  ASSERT_TRUE(platform::PostMessage(w.handle(), platform::WM_USER + 1, 0, 0));
  EXPECT_TRUE(runQtUntil([&] { return posted == 1; }));
  // A timer started from a Qt handler, outside any library pass, is picked up before Qt sleeps.
  QTimer::singleShot(0, [&] { platform::SetTimer(w.handle(), 7, 30); });
  EXPECT_TRUE(runQtUntil([&] { return ticks >= 3; }));
  platform::KillTimer(w.handle(), 7);
  // A post from another thread wakes Qt's loop through the descriptor.
  std::thread([&] { platform::PostMessage(w.handle(), platform::WM_USER + 1, 0, 0); }).join();
  EXPECT_TRUE(runQtUntil([&] { return posted == 2; }));
}

TEST_F(QtMessageLoopTest, WatchedDescriptorsAreServed) {
  std::array<int, 2> p{};
  ASSERT_EQ(::pipe(p.data()), 0);
  int reads = 0;
  QTimer::singleShot(0, [&] {
    loop::Watch(p[0], POLLIN, [&](int fd, short) {
      char c;
      if (::read(fd, &c, 1) == 1) ++reads;
    });
  });
  QTimer::singleShot(20, [&] { ASSERT_EQ(::write(p[1], "a", 1), 1); });
  EXPECT_TRUE(runQtUntil([&] { return reads == 1; }));
  // Unwatched and closed in a Qt handler: the adapter drops its notifier before Qt polls again, so
  // Qt never polls the closed descriptor (it would warn and disable the notifier).
  static QStringList warnings;
  warnings.clear();
  const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    warnings << m;
  });
  bool closed = false;
  QTimer::singleShot(0, [&] {
    loop::Unwatch(p[0]);
    ::close(p[0]);
    ::close(p[1]);
    closed = true;
  });
  runQtUntil([&] { return closed; });
  QEventLoop settle;
  QTimer::singleShot(50, &settle, &QEventLoop::quit);
  settle.exec();
  qInstallMessageHandler(previous);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join("; ").toStdString();
}

// A paint counter that stands for a window that must keep repainting.
class PaintCounter : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(QtMessageLoopTest, BlockingWaitFromAQtHandlerProcessesQtEvents) {
  PaintCounter widget;
  widget.resize(50, 50);
  widget.show();
  runQtUntil([&] { return widget.paints > 0; });
  int qtTimerRuns = 0;
  QTimer qtTimer;
  QObject::connect(&qtTimer, &QTimer::timeout, [&] {
    ++qtTimerRuns;
    widget.update();
  });
  qtTimer.start(10);
  int waitPasses = 0, paintsDuringWait = 0, qtRunsDuringWait = 0;
  // The "click": a handler of Qt that waits 300 ms in library passes, as a blocking request does,
  // with no library event due all that time.
  QTimer::singleShot(0, [&] {
    const int paints0 = widget.paints, runs0 = qtTimerRuns;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) {
      loop::HandleMessage();
      ++waitPasses;
    }
    paintsDuringWait = widget.paints - paints0;
    qtRunsDuringWait = qtTimerRuns - runs0;
  });
  ASSERT_TRUE(runQtUntil([&] { return waitPasses > 0; }));
  // The tick wakes the wait every NestedTickMs: many passes, not one 300 ms sleep; Qt's timer and
  // painting went on inside them.
  EXPECT_GE(waitPasses, 300 / int(QtMessageLoop::NestedTickMs) / 2);
  EXPECT_GE(qtRunsDuringWait, 5);
  EXPECT_GE(paintsDuringWait, 5);
}

TEST_F(QtMessageLoopTest, NestedPassesInsideLibraryHandlersProcessQtEvents) {
  // A library handler that runs passes of its own (an open or close that waits) while Qt's timer
  // must keep running.
  int qtTimerRuns = 0;
  QTimer qtTimer;
  QObject::connect(&qtTimer, &QTimer::timeout, [&] { ++qtTimerRuns; });
  qtTimer.start(5);
  int during = -1;
  platform::MessageWindow w([&](platform::TMessage& m) {
    if (m.Msg != platform::WM_USER + 2) return;
    const int runs0 = qtTimerRuns;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150) loop::HandleMessage();
    during = qtTimerRuns - runs0;
  });
  platform::PostMessage(w.handle(), platform::WM_USER + 2, 0, 0);
  ASSERT_TRUE(runQtUntil([&] { return during >= 0; }));
  EXPECT_GE(during, 5);
}

TEST_F(QtMessageLoopTest, QtSleepsWhenTheLibraryHasNothingToDo) {
  // Outside any blocking wait no tick runs: over 200 ms of an idle library Qt's loop runs few passes.
  const uint64_t before = adapter.passes();
  QEventLoop idle;
  QTimer::singleShot(200, &idle, &QEventLoop::quit);
  idle.exec();
  EXPECT_LE(adapter.passes() - before, 2u);
}

}  // namespace
}  // namespace zov::demo
