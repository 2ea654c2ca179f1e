#pragma once
// What both demo windows do to their designed controls: the font, and captions that fit.
class QWidget;

namespace zov::demo {

// The forms' font: 11 pixels high whatever the screen's resolution.
void SetFormFont(QWidget& form);

// Widens every label, check box and radio button of the form whose caption is wider than its
// designed place: a right-aligned label grows to the left, the others to the right, or the other
// way where a neighbouring control stands. The designed places fit an 11-pixel font narrower than
// most substitutes.
void FitCaptions(QWidget& form);

}  // namespace zov::demo
