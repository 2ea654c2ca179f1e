/*
 * Puts the protocol library on its palette page in two steps: the palette bitmaps are registered
 * first, then one RegisterComponents call lists the eight component classes, each bound to the
 * name it is registered under, which for TProtSel is also the text its ClassName returns.
 */
#include "protocol/selector/Register.h"

#include "platform/ClassRegistry.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/can/Can.h"
#include "protocol/common/Offline.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/ip/Ip.h"
#include "protocol/pbs/Pbs.h"
#include "protocol/qbx7/Qbx7.h"
#include "protocol/selector/PaletteBitmaps.h"
#include "protocol/selector/ProtSel.h"

namespace zov {

void Register() {
  using platform::TComponentClass;
  // Bitmaps are registered before the class list in the same call, so both are in place once
  // Register returns.
  RegisterPaletteBitmaps();
  // Palette order: TAnsi, tIbs, tQbx7, TIp, TCan, tPBS, tOffline, TProtSel.
  platform::RegisterComponents(kPalettePage, {
                                                 TComponentClass::Of<TAnsi>("TAnsi"),
                                                 TComponentClass::Of<tIbs>("tIbs"),
                                                 TComponentClass::Of<tQbx7>("tQbx7"),
                                                 TComponentClass::Of<TIp>("TIp"),
                                                 TComponentClass::Of<TCan>("TCan"),
                                                 TComponentClass::Of<tPBS>("tPBS"),
                                                 TComponentClass::Of<tOffline>("tOffline"),
                                                 TComponentClass::Of<TProtSel>("TProtSel"),
                                             });
}

}  // namespace zov
