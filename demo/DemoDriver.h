#pragma once
// Drives the demo window through its own controls, for a run without anyone at the screen: assigns
// protocols to addresses in the inverter list, then sends one read of each assigned address with the
// composer, the first one blocking and the others asynchronously, and waits for their answers in the
// monitor. Used by the program's --assign and --drive options.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "protocol/common/Types.h"

namespace zov::demo {

class TfrmTarnwick;

class DemoDriver : public QObject {
 public:
  using TAssignment = std::pair<int, TProt>;

  DemoDriver(TfrmTarnwick& form, std::vector<TAssignment> assignments);

  // Parses "1=QBX7,2=DIN66019II,..." (the protocol names of the inverter list); throws on a bad list.
  static std::vector<TAssignment> ParseAssignments(const QString& text);

  // Assigns through speInvAdr, cobProt and "Change protocol".
  void Assign();
  // Sends the requests one after another from Qt's loop and calls done(all answered with Ack 0).
  void Drive(std::function<void(bool ok)> done);
  // After Drive: one line per request (address, protocol, Ack, value), then what failed, if anything.
  QStringList Summary() const;
  // Sends a blocking read to the inverter and closes the window while it waits, as someone does who
  // gives up on an inverter that does not answer.
  void CloseDuringWait(int invAdr);

 private:
  void Next();
  void Poll();
  // What one request of Drive came to.
  struct TOutcome {
    int InvAdr = 0;
    TProt Prot = TProt::prOffline;     // assigned to the address
    TProt ActProt = TProt::prOffline;  // in use when the request was sent: prOffline when the line is not open
    bool Answered = false;
    int Ack = 0;
    QString Value;  // the answer's data line in the monitor
  };
  // The number of answer blocks of requests to the inverter in the monitor; the last one's Ack and
  // data line go to last.
  int AnswersFor(int invAdr, TOutcome* last) const;

  TfrmTarnwick& form_;
  std::vector<TAssignment> assignments_;
  std::function<void(bool)> done_;
  std::size_t next_ = 0;
  bool ok_ = true;
  QTimer poll_;
  QElapsedTimer waited_;
  int waitAdr_ = -1;
  int answersBefore_ = 0;
  std::vector<TOutcome> outcomes_;
};

}  // namespace zov::demo
