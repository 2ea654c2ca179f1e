#pragma once
// Palette registration of the visual controls: the class on the page "ZOV" and its 24 x 24,
// 16-colour palette bitmap. The controls are Qt widgets, not components of the platform's model,
// so the class registry knows their names and palette places but cannot create them (its factories
// give nullptr); they are created as widgets, e.g. by the designer plugin.
#include <QImage>
#include <span>
#include <string_view>

namespace zov {

inline constexpr std::string_view kControlsPalettePage = "ZOV";

void RegisterControlOnPalette(std::string_view className, std::string_view bitmapName,
                              std::span<const std::string_view> bitmapRows);

// The registered bitmap resource `name` as an image; a null image when there is none of that name
// or its bytes do not decode.
QImage BitmapResourceImage(std::string_view name);

}  // namespace zov
