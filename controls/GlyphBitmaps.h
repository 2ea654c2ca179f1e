#pragma once
// The glyph bitmaps of TZovuvGlyphButton, drawn as text pictures (platform/Bitmap16.h).

#include <cstddef>
#include <string_view>

namespace zov::CorGlBtn {

// The resource name of the glyph kind with that ordinal ("GLOK" for 0 .. "GLNONE" for 10); empty
// for any other value.
std::string_view GlyphBitmapName(std::size_t kind);

// Registers (again) "GLOK" .. "GLNONE", 18 x 18, 4 bits per pixel, on the olive background.
void RegisterGlyphBitmaps();

}  // namespace zov::CorGlBtn
