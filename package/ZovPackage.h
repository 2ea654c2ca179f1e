#pragma once
// The component package: the protocol library and the visual controls in one shared library, and
// the registration of its ten classes on the palette page "ZOV".

namespace zov::package {

// Registers, in this order, TAnsi, tIbs, tQbx7, TIp, TCan, tPBS, tOffline, TProtSel,
// TZovuvGlyphButton and TSevenSeg with their palette bitmaps, and the glyph bitmaps. Calling it
// again is harmless.
void Register();

// The release the package was built as: "Wendrel" (Qt 6) or "Brasmore" (Qt 5, with the earlier
// UDP event form).
const char* Release();

// The package's description, "ZOV Components", as a host lists the packages it has loaded.
const char* Description();

}  // namespace zov::package

// The same for hosts that load the package by name and look its entry points up.
extern "C" {
void zov_package_register();
const char* zov_package_release();
const char* zov_package_description();
}
