// The shared library's 14 exports over one selector, and the library's start and teardown.
//
// Start and teardown run as the shared object's initialiser and finaliser: the selector and the
// callback holder exist from the moment the library is loaded until it is unloaded (or the process
// ends). The teardown runs under the loader's lock; see LibraryDetach for how it ends the lines'
// threads.
#include <bit>
#include <cstring>
#include <exception>
#include <memory>

#include "flatapi/DllObj.h"
#include "flatapi/ProtProperties.h"
#include "flatapi/olvane.h"
#include "platform/MessageLoop.h"
#include "platform/PumpApi.h"  // declared again in olvane.h: the compiler checks that both agree
#include "protocol/common/Types.h"
#include "protocol/selector/ProtSel.h"

namespace zov {
namespace {

// Returned by the request and wait exports for a nil record address, and when the library could
// not be started.
constexpr int32_t kRefused = -105;

struct LibraryState {
  std::unique_ptr<TProtSel> Sel;
  std::unique_ptr<TDllObj> Dll;
};
LibraryState* g_lib = nullptr;

void StartSettings(TProtSel& sel) {
  sel.Ansi().setTimeOut(100);
  sel.Ansi().setBaudrate(TBaudRate::B_9600);
  sel.Ansi().setComport(TComPort::Com1);
  sel.Qbx7().setTimeOut(100);
  sel.Qbx7().setBaudrate(TBaudRate::B_38400);
  sel.Qbx7().setComport(TComPort::Com2);
  sel.Ip().setTimeOut(3000);
  sel.Ip().setIpPort(8000);
  sel.Ip().setIpAddress("000.000.000.000");
  sel.IBS().setTimeOut(55);
}

__attribute__((constructor)) void LibraryStart() {
  try {
    auto lib = std::make_unique<LibraryState>();
    lib->Sel = std::make_unique<TProtSel>(nullptr);
    lib->Dll = std::make_unique<TDllObj>();
    StartSettings(*lib->Sel);
    g_lib = lib.release();
  } catch (...) {
    platform::Application::HandleException(std::current_exception());
  }
}

// Destroying the selector closes every line that is still open. A serial line's close stops its two
// threads and joins them, and the IP driver's destruction stops its UDP listener (after its window,
// so a listener inside a hand-over is released) and joins it. Each thread is told to stop first, and
// none of them needs the loader's lock on its way out: the message loop keeps its per-thread state
// in a thread key, so no thread registers a thread_local destructor (which takes that lock), and the
// library creates no thread that would. So the joins end, and no thread of the library is left
// running its code once it is unmapped.
__attribute__((destructor)) void LibraryDetach() {
  if (!g_lib) return;
  std::unique_ptr<LibraryState> lib(g_lib);
  g_lib = nullptr;
  lib->Sel->OnRspAvail = nullptr;
  lib->Sel.reset();
  lib->Dll.reset();
  lib.reset();
  platform::loop::ReleaseAtUnload();
}

TProtSel* Sel() { return g_lib ? g_lib->Sel.get() : nullptr; }

// Runs f on the selector; an exception goes to the application's handler and gives fallback.
template <class R, class F>
R WithSel(R fallback, F&& f) {
  TProtSel* sel = Sel();
  if (!sel) return fallback;
  try {
    return f(*sel);
  } catch (...) {
    platform::Application::HandleException(std::current_exception());
    return fallback;
  }
}
template <class F>
void WithSel(F&& f) {
  WithSel(0, [&](TProtSel& sel) {
    f(sel);
    return 0;
  });
}

zov::TServRec ToServRec(const ::TServRec& rec) { return std::bit_cast<zov::TServRec>(rec); }

using SendOp = int32_t (TProtSel::*)(int32_t, int32_t, const zov::TServRec&);
using WaitOp = int32_t (TProtSel::*)(int32_t, int32_t, const zov::TServRec&, zov::TRecTel&);

int32_t Send(SendOp op, int32_t Inv, int32_t Service, const ::TServRec* ServRec) {
  if (!ServRec) return kRefused;
  return WithSel(kRefused, [&](TProtSel& sel) { return (sel.*op)(Inv, Service, ToServRec(*ServRec)); });
}

// What a wait leaves of the caller's telegram: a driver that refuses at once sets only Ack, and the
// offline driver keeps the record. The flags are taken as whether their byte is set: the caller's
// bytes there need not be 0 or 1 (an uninitialised buffer), which a bool must be.
zov::TRecTel FromCaller(const ::TRecTel& t) {
  zov::TRecTel tel;
  tel.ReqId = t.ReqId;
  tel.InvAdr = t.InvAdr;
  tel.Service = t.Service;
  tel.Ack = t.Ack;
  tel.IsRead = t.IsRead != 0;
  tel.IsRequest = t.IsRequest != 0;
  std::memcpy(tel.Filler, t.Filler, sizeof tel.Filler);
  std::memcpy(tel.ServRec.Bytes.data(), t.ServRec.Bytes, zov::TServRec::Size);
  return tel;
}

// The telegram is the caller's until the call returns: it is read once and written back once.
int32_t Wait(WaitOp op, int32_t Inv, int32_t Service, const ::TServRec* ServRec, ::TRecTel* Tel) {
  if (!ServRec || !Tel) return kRefused;
  return WithSel(kRefused, [&](TProtSel& sel) {
    zov::TRecTel tel = FromCaller(*Tel);
    const int32_t r = (sel.*op)(Inv, Service, ToServRec(*ServRec), tel);
    *Tel = std::bit_cast<::TRecTel>(tel);
    return r;
  });
}

}  // namespace
}  // namespace zov

using namespace zov;

extern "C" {

void setonrspavail(TRspAvailProc Proc) {
  WithSel([&](TProtSel& sel) {
    g_lib->Dll->FRspProc = Proc;
    if (Proc) {
      TDllObj* dll = g_lib->Dll.get();
      sel.OnRspAvail = [dll](platform::TComponent* s, zov::TRecTel t) { dll->ForwardRsp(s, t); };
    } else {
      sel.OnRspAvail = nullptr;
    }
  });
}

int32_t getprotstate(int32_t Selector) {
  return WithSel(0, [&](TProtSel& sel) { return GetProtState(sel, LowByte(Selector)); });
}

void getprotproperties(TProtPropRec* Rec) {
  if (Rec) WithSel([&](TProtSel& sel) { GetProtProperties(sel, *Rec); });
}

void setprotproperties(const TProtPropRec* Rec) {
  if (Rec) WithSel([&](TProtSel& sel) { SetProtProperties(sel, *Rec); });
}

void copydata(const void* Source, void* Dest, int32_t Count) {
  // memmove: overlapping ranges are copied as if through a buffer between them.
  if (Count > 0 && Source && Dest) std::memmove(Dest, Source, static_cast<std::size_t>(Count));
}

int32_t sendwrreq(int32_t Inv, int32_t Service, const ::TServRec* ServRec) {
  return Send(&TProtSel::SendWrReq, Inv, Service, ServRec);
}

int32_t sendrdreq(int32_t Inv, int32_t Service, const ::TServRec* ServRec) {
  return Send(&TProtSel::SendRdReq, Inv, Service, ServRec);
}

int32_t waitwrreq(int32_t Inv, int32_t Service, const ::TServRec* ServRec, ::TRecTel* Tel) {
  return Wait(&TProtSel::WaitWrReq, Inv, Service, ServRec, Tel);
}

int32_t waitrdreq(int32_t Inv, int32_t Service, const ::TServRec* ServRec, ::TRecTel* Tel) {
  return Wait(&TProtSel::WaitRdReq, Inv, Service, ServRec, Tel);
}

void setretrycnt(int32_t Count) {
  WithSel([&](TProtSel& sel) { sel.setRetryCnt(Count); });
}

void closechannels(void) {
  WithSel([&](TProtSel& sel) {
    for (int32_t inv = 0; inv < InverterCount; ++inv)
      if (sel.getInvProt(inv) != TProt::prOffline) sel.setInvProt(inv, TProt::prOffline);
  });
}

int32_t getactinvprot(int32_t Inv) {
  return WithSel(0, [&](TProtSel& sel) { return static_cast<int32_t>(sel.getActInvProt(Inv)); });
}

void setinvprot(int32_t Inv, int32_t Prot) {
  WithSel([&](TProtSel& sel) { sel.setInvProt(Inv, static_cast<TProt>(LowByte(Prot))); });
}

int32_t getinvprot(int32_t Inv) {
  return WithSel(0, [&](TProtSel& sel) { return static_cast<int32_t>(sel.getInvProt(Inv)); });
}

}  // extern "C"
