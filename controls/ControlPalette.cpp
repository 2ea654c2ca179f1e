/*
 * Registers a control on the platform's palette page under its class name, together with a palette
 * bitmap built from text rows, and reads a registered bitmap back as a decoded image. The bitmap
 * rows are stored under their name before the class is listed. The class's two factories create no
 * component.
 */
#include "controls/ControlPalette.h"

#include <memory>
#include <string>

#include "platform/Bitmap16.h"
#include "platform/ClassRegistry.h"

namespace zov {

void RegisterControlOnPalette(std::string_view className, std::string_view bitmapName,
                              std::span<const std::string_view> bitmapRows) {
  platform::RegisterBitmapResource(bitmapName, bitmapRows);
  platform::RegisterComponents(
      kControlsPalettePage,
      {platform::TComponentClass{std::string(className), [] { return std::unique_ptr<platform::TComponent>(); },
                                 [](platform::TComponent&) -> platform::TComponent* { return nullptr; }}});
}

QImage BitmapResourceImage(std::string_view name) {
  const auto bytes = platform::FindBitmapResource(name);
  if (!bytes) return QImage();
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "BMP");
}

}  // namespace zov
