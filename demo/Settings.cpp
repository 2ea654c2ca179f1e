/*
 * Builds the line settings dialog from its form and switches which of its five panels is visible;
 * OK ends the modal run as accepted.
 */
#include "demo/Settings.h"

#include "demo/FormLook.h"
#include "ui_TProtSettings.h"

namespace zov::demo {

TProtSettings::TProtSettings(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TProtSettings>()) {
  ui->setupUi(this);
  setObjectName("ProtSettings");
  SetFormFont(*this);
  FitCaptions(*this);
  // The OK button closes the dialog with result 1.
  connect(ui->OkBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

TProtSettings::~TProtSettings() = default;

QWidget* TProtSettings::Panel(int index) const {
  QWidget* panels[] = {ui->Panel1, ui->Panel2, ui->Panel3, ui->Panel4, ui->Panel5};
  return index >= 0 && index < 5 ? panels[index] : nullptr;
}

void TProtSettings::ShowPanel(int index) {
  // An index outside 0..4 hides all five panels.
  for (int i = 0; i < 5; ++i) Panel(i)->setVisible(i == index);
}

}  // namespace zov::demo
