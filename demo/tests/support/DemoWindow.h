#pragma once
// A demo main window with its settings dialog under the Qt adapter, the messages it would show
// collected instead, and helpers that run Qt's loop and read the monitor.
#include <QEventLoop>
#include <QStringList>
#include <functional>
#include <memory>

#include "demo/QtMessageLoop.h"
#include "demo/Settings.h"
#include "demo/Tarnwick.h"
#include "support/TestApp.h"

namespace zov::demo::testing {

struct WithApp {
  WithApp() { TestApp(); }
};

class DemoWindow : WithApp {
 public:
  DemoWindow();
  ~DemoWindow();

  // Runs Qt's own loop (which sleeps between events) until done() or the limit.
  static bool RunUntil(const std::function<bool()>& done, int limitMs = 5000);
  // Shows the next modal dialog's state to `inspect` once it is up, then closes it with `close`.
  static void OnNextDialog(std::function<void(QDialog&)> inspect);
  // The monitor's lines, with the time stamps of "Transmitted: " and "Received: " lines cut off.
  QStringList MonitorLines() const;
  // Assigns a protocol to an address through the inverter list's controls.
  void Assign(int adr, TProt prot);

  QtMessageLoop adapter;
  TfrmTarnwick form;
  TProtSettings settings;
  QStringList messages;  // what message boxes would have shown, errors first marked "E:"
};

}  // namespace zov::demo::testing
