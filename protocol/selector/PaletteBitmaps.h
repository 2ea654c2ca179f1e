#pragma once
// The palette bitmaps of the protocol library's components: 24 x 24 pixels, 16 colours, one per
// registered class, named after the class in capitals ("TANSI" ... "TPROTSEL").
#include <string_view>
#include <vector>

namespace zov {

// The names in the palette's order.
std::vector<std::string_view> PaletteBitmapNames();
// Registers them as named bitmap resources; false when a picture is malformed.
bool RegisterPaletteBitmaps();

}  // namespace zov
