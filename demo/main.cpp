// The demo program's start: the application, the main window with its selector, the settings
// dialog, then Qt's loop, which runs the library's loop through the adapter.
//
//   zov-demo [--settings FILE] [--simulate] [--assign 1=QBX7,2=DIN66019II,...] [--drive SHOT.png]
//            [--close-during-wait ADDRESS]
//
// --settings reads a stored description of ProtSel1 over the values stored with the window (for
// example the IP address of a simulated inverter); --simulate serves a QBX7 inverter on the QBX7
// line's COM port inside the program (the stand-in board libraries attach their simulated devices
// from ZOV_SIM_CAN, ZOV_SIM_IBS and ZOV_SIM_PBS themselves); --assign
// assigns protocols through the inverter list at start; --drive then sends one read to each
// assigned address through the composer, prints the monitor, saves a picture of the window and
// closes it (exit code 0 when every answer came with Ack 0); --close-during-wait instead sends a
// blocking read to the address and closes the window while it waits.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

#include "demo/DemoDriver.h"
#include "demo/InProcessInverters.h"
#include "demo/QtMessageLoop.h"
#include "demo/Settings.h"
#include "demo/Tarnwick.h"
#include "platform/ComponentText.h"
#include "platform/MessageLoop.h"
#include "protocol/selector/ProtSel.h"
#include "ui_TfrmTarnwick.h"

using namespace zov;
using namespace zov::demo;

namespace {

QString ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromLocal8Bit(x.what());
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("ZOV Protocol Demo");
  QApplication::setApplicationVersion("1.0.0.0");

  QCommandLineParser cl;
  cl.setApplicationDescription("Demo Programm zu TProtSel");
  cl.addHelpOption();
  cl.addOption({"settings", "Stored description of ProtSel1 read over the stored values.", "file"});
  cl.addOption({"simulate", "Serve a QBX7 inverter on the QBX7 line's COM port inside the program."});
  cl.addOption({"assign", "Assign protocols at start, e.g. 1=QBX7,2=DIN66019II.", "list"});
  cl.addOption({"drive", "Send one read to each assigned address, save a picture, close.", "png"});
  cl.addOption({"close-during-wait", "Send a blocking read to the address and close the window meanwhile.", "address"});
  cl.process(app);

  QtMessageLoop adapter;
  // The application's exception handler shows the message, as the default handler of a form does,
  // but no box once the main window's close was accepted: the program is ending then.
  const TfrmTarnwick* mainForm = nullptr;
  platform::Application::SetExceptionHandler([&mainForm](std::exception_ptr e) {
    const QString text = ExceptionText(e);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (!mainForm || !mainForm->Closed())
      QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
  });

  std::vector<DemoDriver::TAssignment> assignments;
  try {
    if (cl.isSet("assign")) assignments = DemoDriver::ParseAssignments(cl.value("assign"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }

  TfrmTarnwick frmTarnwick;
  mainForm = &frmTarnwick;
  TProtSettings ProtSettings;
  frmTarnwick.ProtSettings = &ProtSettings;
  if (cl.isSet("settings")) {
    const auto r = platform::ReadComponentFile(*frmTarnwick.ProtSel1, cl.value("settings").toStdString());
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", cl.value("settings").toLocal8Bit().constData(), r.Message.c_str());
      return 2;
    }
    frmTarnwick.UpdateProtButtons();
  }
  // The simulated inverters must outlive the lines that talk to them: released at the end of main,
  // after the selector has closed its lines.
  auto inverters = std::make_unique<InProcessInverters>();
  if (cl.isSet("simulate")) {
    const auto& q = frmTarnwick.ProtSel1->Qbx7();
    inverters->ServeQbx7(static_cast<int>(q.getComport()), static_cast<uint32_t>(baudrates[static_cast<std::size_t>(q.getBaudrate())]));
  }

  frmTarnwick.setWindowTitle("ZOV Protocol Demo");
  frmTarnwick.show();
  if (const QScreen* screen = frmTarnwick.screen())  // centred on the screen
    frmTarnwick.move(screen->availableGeometry().center() - frmTarnwick.rect().center());

  DemoDriver driver(frmTarnwick, assignments);
  int exitCode = 0;
  QTimer::singleShot(0, &frmTarnwick, [&] {
    driver.Assign();
    if (cl.isSet("close-during-wait")) return driver.CloseDuringWait(cl.value("close-during-wait").toInt());
    if (!cl.isSet("drive")) return;
    driver.Drive([&](bool ok) {
      std::printf("%s\n", frmTarnwick.ui->meMonitor->toPlainText().toLocal8Bit().constData());
      const QString png = cl.value("drive");
      // What the screen shows where the window is; a platform without a screen to read (offscreen)
      // gets the window's own drawing instead.
      QPixmap shot = frmTarnwick.screen()->grabWindow(0, frmTarnwick.x(), frmTarnwick.y(),
                                                      frmTarnwick.frameGeometry().width(),
                                                      frmTarnwick.frameGeometry().height());
      const bool fromScreen = !shot.isNull();
      if (!fromScreen) shot = frmTarnwick.grab();
      const bool saved = shot.save(png, "PNG");
      // One line per request, then the verdict, which names what failed.
      QStringList summary = driver.Summary();
      const bool named = !summary.isEmpty() && summary.last().startsWith("failed: ");
      const QString verdict = named ? summary.takeLast() : QString(ok ? "every request was answered" : "failed");
      for (const QString& line : summary) std::printf("%s\n", line.toLocal8Bit().constData());
      std::printf("%s; picture %s %s (%s)\n", verdict.toLocal8Bit().constData(), png.toLocal8Bit().constData(),
                  saved ? "saved" : "NOT saved", fromScreen ? "from the screen" : "drawn by the window");
      std::fflush(stdout);
      exitCode = ok && saved ? 0 : 1;
      frmTarnwick.close();
    });
  });
  const int rc = app.exec();
  if (cl.isSet("close-during-wait"))  // what the monitor showed when the window closed
    std::printf("%s\nthe window closed during the wait\n", frmTarnwick.ui->meMonitor->toPlainText().toLocal8Bit().constData());
  frmTarnwick.ProtSel1.reset();  // closes the lines while the simulated inverters still answer
  inverters.reset();
  return rc != 0 ? rc : exitCode;
}
