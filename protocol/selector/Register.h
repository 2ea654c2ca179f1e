#pragma once
// Registration of the protocol library's components on the palette page "ZOV".

namespace zov {

inline constexpr const char* kPalettePage = "ZOV";

// Registers the drivers and the selector, one class after the other in the palette's order, with
// their palette bitmaps. The abstract driver bases and the property objects are not registered.
// Calling it again is harmless.
void Register();

}  // namespace zov
