#pragma once
// The demo's main window: the inverter list and the assignment of protocols, one group per protocol
// line (settings, open, close, info), and the communication box with the service composer and the
// request monitor. It owns the selector ProtSel1, built from the values stored with the window.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "demo/ServiceComposer.h"
#include "protocol/common/RecTel.h"
#include "protocol/common/Types.h"

namespace Ui {
class TfrmTarnwick;
}
class QPushButton;

namespace zov {
class TProtSel;
class TTOProp;
namespace platform {
class TComponent;
}
}  // namespace zov

namespace zov::demo {

class TProtSettings;

class TfrmTarnwick : public QWidget {
 public:
  enum class TMsgKind { Info, Error };
  // Shows a message box; tests replace it to read the messages instead.
  using TMessageSink = std::function<void(TMsgKind kind, const QString& text)>;

  explicit TfrmTarnwick(QWidget* parent = nullptr);
  ~TfrmTarnwick() override;

  // The settings dialog that the settings buttons show (created by the start routine).
  TProtSettings* ProtSettings = nullptr;
  TMessageSink MessageSink;
  // Whether the window's close was accepted; the program ends then.
  bool Closed() const { return FClosed; }

  std::unique_ptr<Ui::TfrmTarnwick> ui;
  std::unique_ptr<TProtSel> ProtSel1;

  // --- main window ---
  void FormCreate();
  void FormCloseQuery(bool& CanClose);
  static QString ProtName(TProt Prot);
  static TProt ProtOfItem(int itemIndex);
  void UpdateProtButtons();
  void UpdateInverterList();
  void btnChgInvClick();

  // --- settings ---
  void BtnQbx7SettClick(), BtnAnsiSettClick(), BtnIpSettClick(), btnCanSettClick(), btnPBSsettClick(),
      btnIBSsettClick();

  // --- service composer ---
  void speServiceChange();
  bool FillServRec(int32_t Service, TServRec& ServRec);
  void btnComunicateClick();

  // --- request monitor ---
  void ProtSel1RspAvail(platform::TComponent* sender, TRecTel ReceivedTel);
  void ShowTransmittedTel(bool IsRead, int32_t Inv, int32_t Service, int32_t Handle, const TServRec& ServRec);
  void ShowReceivedTel(const TRecTel& Tel);
  void ShowReqData(int32_t Service, const TServRec& ServRec);
  void ShowRspData(int32_t Service, const TServRec& ServRec);
  std::string ErrorText(int32_t Code) const;
  std::string HexOrDecText(int32_t Value) const;
  void meMonitorChange();
  // Lines the monitor keeps.
  static constexpr int MonitorMaxLines = 200;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TLineGroup;
  // A group's open, close and info buttons.
  void OpenClick(TLineGroup& g);
  void CloseClick(TLineGroup& g);
  void InfoClick(TLineGroup& g);
  // Shows the dialog with one panel, filled and read back by the two steps.
  void RunSettings(int panel, const char* caption, const std::function<void()>& fill,
                   const std::function<void()>& writeBack);
  void SerialSettings(TProt prot, const char* caption);
  void AddLine(const std::string& line);
  void Message(TMsgKind kind, const QString& text);
  // Runs a handler: nothing once the window is going away; an escaping exception goes to the
  // application's exception handler.
  void Guarded(const std::function<void()>& f);
  template <class F>
  auto handler(F f) {
    return [this, f] { Guarded([this, f] { (this->*f)(); }); };
  }

  std::unique_ptr<TLineGroup[]> FGroups;
  bool FClosing = false;
  // The close was accepted: handlers that resume afterwards (a blocking wait that the close query
  // ended) show no message over the closed window.
  bool FClosed = false;
};

}  // namespace zov::demo
