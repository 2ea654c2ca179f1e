#include "package/designer/ControlDesignerInterface.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <utility>

#include "platform/Bitmap16.h"

namespace zov::package {

TControlDesignerInterface::TControlDesignerInterface(TControlDescription description, QObject* parent)
    : QObject(parent), FDescription(std::move(description)) {}

QIcon TControlDesignerInterface::icon() const {
  const auto bytes = platform::FindBitmapResource(FDescription.PaletteBitmap.toStdString());
  if (!bytes) return QIcon();
  const QImage bitmap =
      QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "BMP");
  return QIcon(QPixmap::fromImage(bitmap));
}

}  // namespace zov::package
