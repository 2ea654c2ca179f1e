#pragma once
// The line settings dialog: five overlapping panels, one per kind of line, and an OK button. It has
// no behaviour of its own; the main window's settings handlers fill it, show it and read it back.
#include <QDialog>
#include <memory>

namespace Ui {
class TProtSettings;
}

namespace zov::demo {

class TProtSettings : public QDialog {
 public:
  explicit TProtSettings(QWidget* parent = nullptr);
  ~TProtSettings() override;

  // The five panels, in the order Panel1 .. Panel5; ShowPanel makes exactly one of them visible.
  QWidget* Panel(int index) const;
  void ShowPanel(int index);

  std::unique_ptr<Ui::TProtSettings> ui;
};

}  // namespace zov::demo
