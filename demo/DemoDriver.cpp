#include "demo/DemoDriver.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <stdexcept>

#include "demo/Tarnwick.h"
#include "ui_TfrmTarnwick.h"

namespace zov::demo {

namespace {
constexpr int AnswerWaitMs = 5000;
constexpr int CloseAfterMs = 100;  // well inside a wait of RetryCnt time-outs
}

DemoDriver::DemoDriver(TfrmTarnwick& form, std::vector<TAssignment> assignments)
    : QObject(&form), form_(form), assignments_(std::move(assignments)) {
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

std::vector<DemoDriver::TAssignment> DemoDriver::ParseAssignments(const QString& text) {
  std::vector<TAssignment> out;
  for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
    const QStringList kv = item.split('=');
    bool numeric = false;
    const int adr = kv.size() == 2 ? kv[0].trimmed().toInt(&numeric) : -1;
    int prot = -1;
    for (int i = 0; numeric && i < 7; ++i)
      if (TfrmTarnwick::ProtName(TfrmTarnwick::ProtOfItem(i)).compare(kv[1].trimmed(), Qt::CaseInsensitive) == 0)
        prot = i;
    if (!numeric || adr < 0 || adr >= InverterCount || prot < 0)
      throw std::invalid_argument("not an assignment ADDRESS=PROTOCOL: " + item.toStdString());
    out.emplace_back(adr, TfrmTarnwick::ProtOfItem(prot));
  }
  return out;
}

void DemoDriver::Assign() {
  auto& u = *form_.ui;
  for (const auto& [adr, prot] : assignments_) {
    u.speInvAdr->setValue(adr);
    u.cobProt->setCurrentIndex(u.cobProt->findText(TfrmTarnwick::ProtName(prot)));
    u.btnChgInv->click();
  }
}

int DemoDriver::AnswersFor(int invAdr, bool* lastOk) const {
  const QStringList lines = form_.ui->meMonitor->toPlainText().split('\n');
  const QString tag = " / Inverter: " + QString::number(invAdr) + " / ";
  int n = 0;
  for (const QString& l : lines) {
    if (!l.startsWith("Response") || !l.contains(tag)) continue;
    ++n;
    if (lastOk) *lastOk = l.endsWith(" / Ack: 0 OK");
  }
  return n;
}

void DemoDriver::Drive(std::function<void(bool ok)> done) {
  done_ = std::move(done);
  next_ = 0;
  ok_ = true;
  QTimer::singleShot(0, this, [this] { Next(); });
}

void DemoDriver::CloseDuringWait(int invAdr) {
  auto& u = *form_.ui;
  u.speComInvAdr->setValue(invAdr);
  u.speService->setValue(0);
  u.EdAddress->setText("1");
  u.rbRead->setChecked(true);
  u.chbWait->setChecked(true);
  // Runs inside the wait's pass of Qt's events.
  QTimer::singleShot(CloseAfterMs, &form_, [this] { form_.close(); });
  u.btnComunicate->click();
}

void DemoDriver::Next() {
  if (next_ == assignments_.size()) return done_(ok_);
  const int adr = assignments_[next_].first;
  const bool blocking = next_ == 0;
  ++next_;
  auto& u = *form_.ui;
  const int before = AnswersFor(adr, nullptr);
  u.speComInvAdr->setValue(adr);
  u.speService->setValue(0);  // read a value with its set mask
  u.EdAddress->setText("1");
  u.rbRead->setChecked(true);
  u.chbWait->setChecked(blocking);
  u.btnComunicate->click();
  // Polled from Qt's loop, so the window repaints and the asynchronous answer arrives meanwhile.
  waitAdr_ = adr;
  answersBefore_ = before;
  waited_.start();
  poll_.start(20);
}

void DemoDriver::Poll() {
  bool lastOk = false;
  if (AnswersFor(waitAdr_, &lastOk) > answersBefore_) {
    poll_.stop();
    ok_ &= lastOk;
    QTimer::singleShot(300, this, [this] { Next(); });  // a pause that a viewer can follow
  } else if (waited_.elapsed() > AnswerWaitMs) {
    poll_.stop();
    ok_ = false;
    Next();
  }
}

}  // namespace zov::demo
