/*
 * Wires a demo form to its settings dialog and collects what it would report, either through its
 * message sink or as uncaught exceptions, as prefixed lines in messages. Static helpers run Qt's
 * loop until a condition holds or a time limit passes, and act on the next modal dialog from a
 * polling timer. The destructor clears the exception handler that the constructor installs.
 */
#include "support/DemoWindow.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "platform/MessageLoop.h"
#include "ui_TfrmTarnwick.h"

namespace zov::demo::testing {

namespace {
QString ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown";
  }
}
}  // namespace

DemoWindow::DemoWindow() {
  form.ProtSettings = &settings;
  form.MessageSink = [this](TfrmTarnwick::TMsgKind kind, const QString& text) {
    messages << (kind == TfrmTarnwick::TMsgKind::Error ? "E:" : "I:") + text;
  };
  // Exceptions that reach the platform layer become "X:" lines, for example "X:'80x' is not a
  // valid integer value" for a bad IP port.
  platform::Application::SetExceptionHandler([this](std::exception_ptr e) { messages << "X:" + ExceptionText(e); });
  form.show();
}

DemoWindow::~DemoWindow() { platform::Application::SetExceptionHandler(nullptr); }

bool DemoWindow::RunUntil(const std::function<bool()>& done, int limitMs) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  // The loop is skipped when done() already holds; the last call reports whether it held once the
  // loop quit or the limit passed.
  if (!done()) loop.exec();
  return done();
}

void DemoWindow::OnNextDialog(std::function<void(QDialog&)> inspect) {
  // A timer is needed because the dialog's exec blocks the caller; its ticks still fire inside the
  // dialog's own event loop.
  auto* poll = new QTimer(qApp);  // deletes itself once the dialog was handled
  QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // The timer is stopped before inspect runs, so that events processed inside inspect cannot
    // hand the same dialog over a second time.
    poll->stop();
    poll->deleteLater();
    inspect(*dialog);
  });
  poll->start(5);
}

QStringList DemoWindow::MonitorLines() const {
  QStringList lines = form.ui->meMonitor->toPlainText().split('\n');
  for (QString& l : lines)
    for (const char* head : {"Transmitted: ", "Received: "})
      if (l.startsWith(head)) l = head;
  return lines;
}

void DemoWindow::Assign(int adr, TProt prot) {
  form.ui->speInvAdr->setValue(adr);
  form.ui->cobProt->setCurrentIndex(form.ui->cobProt->findText(TfrmTarnwick::ProtName(prot)));
  form.ui->btnChgInv->click();
}

}  // namespace zov::demo::testing
