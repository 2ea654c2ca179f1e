/*
 * Runs the demo window through its own controls. Assign sets each protocol; Drive resets the run
 * and queues Next; Next sends one read for the next assigned address and starts a 20 ms poll; Poll
 * counts that address's answer blocks in the monitor text until there is one more than before the
 * send, or until 5 s pass. Each request leaves a TOutcome in outcomes_. ok_ becomes false on a
 * missing answer or a non-zero Ack, and done_ gets ok_ after the last request. Summary only reads
 * outcomes_.
 */
#include "demo/DemoDriver.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <stdexcept>

#include "demo/Tarnwick.h"
#include "protocol/selector/ProtSel.h"
#include "ui_TfrmTarnwick.h"

namespace zov::demo {

namespace {
constexpr int AnswerWaitMs = 5000;
constexpr int CloseAfterMs = 100;  // well inside a wait of RetryCnt time-outs
}

DemoDriver::DemoDriver(TfrmTarnwick& form, std::vector<TAssignment> assignments)
    : QObject(&form), form_(form), assignments_(std::move(assignments)) {
  // The timer runs only between a send in Next and the answer or time-out in Poll, so Poll always
  // finds this request's outcome at the back.
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

std::vector<DemoDriver::TAssignment> DemoDriver::ParseAssignments(const QString& text) {
  std::vector<TAssignment> out;
  for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
    const QStringList kv = item.split('=');
    bool numeric = false;
    // An item without exactly one '=' leaves numeric false, which skips the name search and
    // throws; "1=QBX7" gives address 1.
    const int adr = kv.size() == 2 ? kv[0].trimmed().toInt(&numeric) : -1;
    int prot = -1;
    // Compares the name with the protocol names of items 0 to 6; where several match, the last one
    // wins.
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

// The tag has blanks on both sides, so address 1 does not count the blocks of address 10. With
// last set, every match overwrites it, so it ends with the final block's values.
int DemoDriver::AnswersFor(int invAdr, TOutcome* last) const {
  const QStringList lines = form_.ui->meMonitor->toPlainText().split('\n');
  const QString tag = " / Inverter: " + QString::number(invAdr) + " / ";
  int n = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& l = lines[i];
    if (!l.startsWith("Response") || !l.contains(tag)) continue;
    ++n;
    if (!last) continue;
    // "... / Ack: 16 ...": the number after "Ack: ", then the data line that follows, if any.
    const qsizetype at = l.indexOf(" / Ack: ");
    // 8 is the length of " / Ack: "; a first word that is not a number reads as 0.
    last->Ack = at < 0 ? -1 : l.mid(at + 8).section(' ', 0, 0).toInt();
    const QString next = i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
    last->Value = next.isEmpty() || next.startsWith("Received") || next.startsWith("Transmitted") ? QString() : next;
  }
  return n;
}

QStringList DemoDriver::Summary() const {
  QStringList out;
  QStringList failed;
  for (const TOutcome& o : outcomes_) {
    QString line = "inverter " + QString::number(o.InvAdr) + " " + TfrmTarnwick::ProtName(o.Prot) + ": ";
    QString why;
    if (!o.Answered) {
      line += "no answer within " + QString::number(AnswerWaitMs / 1000) + " s";
      why = "no answer";
    } else {
      // The value only of a good answer: a refused or offline answer carries none.
      line += "Ack " + QString::number(o.Ack) + (o.Ack != ack::Success || o.Value.isEmpty() ? QString() : ", " + o.Value);
      if (o.Ack == ack::Offline && o.ActProt == TProt::prOffline && o.Prot != TProt::prOffline)
        why = "Ack 16, answered offline: the " + TfrmTarnwick::ProtName(o.Prot) + " line is not open";
      else if (o.Ack != ack::Success)
        why = "Ack " + QString::number(o.Ack);
    }
    out << line;
    if (!why.isEmpty()) failed << "inverter " + QString::number(o.InvAdr) + " " + TfrmTarnwick::ProtName(o.Prot) + " (" + why + ")";
  }
  if (!failed.isEmpty()) out << "failed: " + failed.join(", ");
  return out;
}

void DemoDriver::Drive(std::function<void(bool ok)> done) {
  done_ = std::move(done);
  next_ = 0;
  ok_ = true;
  outcomes_.clear();
  // Queued with a zero delay, so the first request starts from Qt's loop after Drive returns.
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
  // With no assignments, done_ gets true at once.
  if (next_ == assignments_.size()) return done_(ok_);
  const int adr = assignments_[next_].first;
  const bool blocking = next_ == 0;
  ++next_;
  auto& u = *form_.ui;
  // Counted before sending: if address 1 already has two answer blocks, this request counts as
  // answered at the third.
  const int before = AnswersFor(adr, nullptr);
  TOutcome o;
  o.InvAdr = adr;
  o.Prot = form_.ProtSel1->getInvProt(adr);
  o.ActProt = form_.ProtSel1->getActInvProt(adr);
  // Pushed before the click, so Poll's outcomes_.back() is this request.
  outcomes_.push_back(o);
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
  TOutcome& o = outcomes_.back();
  if (AnswersFor(waitAdr_, &o) > answersBefore_) {
    poll_.stop();
    o.Answered = true;
    ok_ &= o.Ack == ack::Success;
    QTimer::singleShot(300, this, [this] { Next(); });  // a pause that a viewer can follow
  } else if (waited_.elapsed() > AnswerWaitMs) {
    poll_.stop();
    ok_ = false;
    // A time-out moves on at once, without the pause given after an answer.
    Next();
  }
}

}  // namespace zov::demo
