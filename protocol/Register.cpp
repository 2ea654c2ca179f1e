/*
 * Registers the five protocol driver classes shown with the component registry, under
 * kPalettePage, each paired with its class name as text. This must run before any of those names
 * can be looked up there.
 */
#include "protocol/Register.h"

#include "platform/ClassRegistry.h"
#include "protocol/Ansi.h"
#include "protocol/Can.h"
#include "protocol/Ip.h"
#include "protocol/Offline.h"
#include "protocol/Qbx7.h"

namespace zov {

void Register() {
  using platform::TComponentClass;
  // Palette order: TAnsi, tIbs, tQbx7, TIp, TCan, tPBS, tOffline, TProtSel.
  platform::RegisterComponents(kPalettePage, {
                                                 TComponentClass::Of<TAnsi>("TAnsi"),
                                                 TComponentClass::Of<tQbx7>("tQbx7"),
                                                 TComponentClass::Of<TIp>("TIp"),
                                                 TComponentClass::Of<TCan>("TCan"),
                                                 TComponentClass::Of<tOffline>("tOffline"),
                                             });
}

}  // namespace zov
