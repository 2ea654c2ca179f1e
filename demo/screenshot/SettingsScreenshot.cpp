// Pictures of the line settings dialog as the six settings buttons of the main window show it, side
// by side in one PNG, each taken while the dialog is up:
//   zov-settings-screenshot docs/settings.png
// Runs without a display: on the offscreen platform (unless QT_QPA_PLATFORM names another) each is
// the dialog's own drawing; on a platform with a screen to read (QT_QPA_PLATFORM=xcb) it is taken
// from the screen, which under Xvfb gives the same picture.
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "demo/QtMessageLoop.h"
#include "demo/Settings.h"
#include "demo/Tarnwick.h"
#include "ui_TfrmTarnwick.h"

using namespace zov::demo;

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The offscreen screen holds every window, with frames of its own around them: there the dialog's
  // own drawing is the picture.
  const bool fromScreen = QGuiApplication::platformName() != QLatin1String("offscreen");
  if (argc != 2) {
    std::fprintf(stderr, "usage: zov-settings-screenshot PICTURE.png\n");
    return 2;
  }
  QtMessageLoop adapter;
  TfrmTarnwick form;
  TProtSettings settings;
  form.ProtSettings = &settings;
  form.show();

  std::vector<QPixmap> shots;
  auto& u = *form.ui;
  for (QPushButton* button : {u.BtnQbx7Sett, u.BtnIpSett, u.btnCanSett, u.btnPBSsett, u.btnIBSsett}) {
    // Taken once the dialog is up and painted, then closed as OK does.
    QTimer::singleShot(300, &settings, [&] {
      const QRect frame = settings.frameGeometry();
      QPixmap shot;
      if (fromScreen) shot = settings.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      if (shot.isNull()) shot = settings.grab();
      shots.push_back(shot);
      settings.accept();
    });
    button->click();
  }

  int width = 0, height = 0;
  for (const QPixmap& s : shots) {
    width += s.width() + 8;
    height = std::max(height, s.height());
  }
  QImage all(width + 8, height + 16, QImage::Format_RGB32);
  all.fill(Qt::white);
  QPainter p(&all);
  int x = 8;
  for (const QPixmap& s : shots) {
    p.drawPixmap(x, 8, s);
    x += s.width() + 8;
  }
  p.end();
  const bool saved = all.save(QString::fromLocal8Bit(argv[1]), "PNG");
  std::printf("%zu panels; picture %s %s\n", shots.size(), argv[1], saved ? "saved" : "NOT saved");
  return saved && shots.size() == 5 ? 0 : 1;
}
