/*
 * Registers the protocol classes and the two controls, and names the release by the Qt major
 * version at compile time. Each entry point is also forwarded from an unmangled C function. A Qt 5
 * build without ZOV_UDP_COUNTED_READ does not compile.
 */
#include "package/ZovPackage.h"

#include <QtGlobal>

#include "controls/CorGlBtn.h"
#include "controls/usevseg.h"
#include "protocol/selector/Register.h"

#if QT_VERSION_MAJOR == 5 && !ZOV_UDP_COUNTED_READ
#error "The Qt 5 release of the package carries the earlier UDP event form (ZOV_UDP_COUNTED_READ)"
#endif

namespace zov::package {

void Register() {
  zov::Register();
  CorGlBtn::Register();
  usevseg::Register();
}

const char* Release() { return QT_VERSION_MAJOR >= 6 ? "Wendrel" : "Brasmore"; }

const char* Description() { return "ZOV Components"; }

}  // namespace zov::package

extern "C" {
void zov_package_register() { zov::package::Register(); }
const char* zov_package_release() { return zov::package::Release(); }
const char* zov_package_description() { return zov::package::Description(); }
}
