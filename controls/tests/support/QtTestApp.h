#pragma once
// The widget tests' application: one QApplication on the offscreen platform for the whole test
// program (QT_QPA_PLATFORM is set to "offscreen" unless the environment names a platform).
#include <QColor>
#include <QImage>
#include <QPalette>
#include <string>

class QWidget;

namespace zov::test {

// A palette whose roles have distinct colours, so that a pixel tells which role painted it.
QPalette DistinctPalette();

// The widget painted into an image of its size (on a background of `around`).
QImage Render(QWidget& widget, QColor around = QColor(1, 2, 3));

// "r,g,b" of a colour, for readable failures.
std::string Rgb(const QColor& c);

}  // namespace zov::test
