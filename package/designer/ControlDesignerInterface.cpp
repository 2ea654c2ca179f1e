/*
 * Builds the palette icon of one control from the bitmap resource that its description names.
 */
#include "package/designer/ControlDesignerInterface.h"

#include <QIcon>
#include <QPixmap>
#include <utility>

#include "controls/ControlPalette.h"

namespace zov::package {

TControlDesignerInterface::TControlDesignerInterface(TControlDescription description, QObject* parent)
    : QObject(parent), FDescription(std::move(description)) {}

QIcon TControlDesignerInterface::icon() const {
  const QImage bitmap = BitmapResourceImage(FDescription.PaletteBitmap.toStdString());
  // A null image yields an empty icon instead of one built from an empty pixmap.
  if (bitmap.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(bitmap));
}

}  // namespace zov::package
