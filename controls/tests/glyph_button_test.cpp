#include "controls/CorGlBtn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/GlyphBitmaps.h"
#include "platform/Bitmap16.h"
#include "support/QtTestApp.h"

namespace zov {
namespace {

using Btn = TZovuvGlyphButton;

const QColor kFace(200, 200, 200), kLight(255, 255, 255), kShadow(100, 100, 100), kText(0, 0, 200),
    kDark(0, 0, 0), kDot(55, 55, 55), kRed(255, 0, 0);

QFont PlainFont() {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(11);
  f.setStyleStrategy(QFont::NoAntialias);  // text pixels are exactly the pen colour
  return f;
}

using test::Rgb;

// Pixels of one colour, as a set of points.
std::vector<QPoint> PixelsOf(const QImage& img, QColor colour, QRect within) {
  std::vector<QPoint> points;
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x)
      if (img.pixelColor(x, y) == colour) points.emplace_back(x, y);
  return points;
}

std::optional<QRect> BoundsOf(const QImage& img, QColor colour) {
  const auto points = PixelsOf(img, colour, img.rect());
  if (points.empty()) return std::nullopt;
  QRect box(points.front(), points.front());
  for (QPoint p : points) box |= QRect(p, p);
  return box;
}

class GlyphButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QCursor::setPos(-500, -500);  // away from every button
    button.setPalette(test::DistinctPalette());
    button.setFont(PlainFont());
    button.move(300, 200);
  }
  void TearDown() override { CorGlBtn::RegisterGlyphBitmaps(); }  // undo any test picture

  QImage Paint(uint32_t state) {
    QImage img(button.size(), QImage::Format_RGB32);
    img.fill(QColor(1, 2, 3));
    QPainter p(&img);
    button.DrawItem(p, state);
    return img;
  }
  // A glyph for GLOK that shows its placement: red, with an olive top row and right column.
  static void UseMarkerGlyph() {
    std::vector<std::string_view> rows(18, "99999999999999999.");
    rows[0] = "..................";
    ASSERT_TRUE(platform::RegisterBitmapResource("GLOK", rows));
  }

  Btn button;
};

TEST_F(GlyphButtonTest, StartsAsTheBaseButtonWithNoGlyph) {
  EXPECT_EQ(button.size(), QSize(75, 25));
  EXPECT_EQ(button.GlyphKind(), Btn::glNone);
  EXPECT_EQ(button.GlyphWidth, 0);
  EXPECT_TRUE(button.Glyph().isNull());
  EXPECT_FALSE(button.IsActiveButton());
  EXPECT_FALSE(button.MouseOver());
}

// Frame pixels of a 75 x 25 button without caption, per painted state.
TEST_F(GlyphButtonTest, FramePixelsOfEachState) {
  struct Px {
    int x, y;
    QColor colour;
  };
  struct Case {
    const char* name;
    bool hover, active;
    uint32_t state;
    std::vector<Px> pixels;
  };
  const std::vector<Case> cases{
      {"rest: flat frame", false, false, 0,
       {{0, 0, kLight}, {0, 23, kLight}, {73, 0, kLight}, {74, 0, kShadow}, {74, 24, kShadow}, {0, 24, kShadow},
        {1, 1, kFace}, {73, 23, kFace}, {73, 1, kFace}}},
      {"hover: raised bevel", true, false, 0,
       {{74, 0, kDark}, {74, 23, kDark}, {0, 24, kDark}, {0, 0, kLight}, {0, 23, kLight}, {73, 0, kLight},
        {73, 1, kShadow}, {73, 23, kShadow}, {1, 23, kShadow}, {1, 1, kFace}, {72, 22, kFace}}},
      {"pressed: sunken", false, false, Btn::ODS_SELECTED,
       {{0, 0, kShadow}, {0, 23, kShadow}, {73, 0, kShadow}, {74, 0, kLight}, {74, 24, kLight}, {0, 24, kLight},
        {1, 1, kFace}}},
      {"pressed under the mouse: sunken over the bevel", true, false, Btn::ODS_SELECTED,
       {{0, 0, kShadow}, {74, 0, kLight}, {73, 1, kFace}, {73, 23, kFace}}},
      {"focused, not active: outline, no focus rectangle", false, false, Btn::ODS_FOCUS,
       {{0, 0, kDark}, {74, 0, kDark}, {0, 24, kDark}, {74, 24, kDark}, {1, 1, kLight}, {72, 1, kLight},
        {73, 1, kShadow}, {1, 23, kShadow}, {4, 4, kFace}, {6, 4, kFace}, {70, 20, kFace}}},
      {"active, not focused: outline, no focus rectangle", false, true, 0,
       {{0, 0, kDark}, {74, 24, kDark}, {1, 1, kLight}, {73, 23, kShadow}, {4, 4, kFace}, {70, 20, kFace}}},
      {"active and focused: dotted focus rectangle inside the outline", false, true, Btn::ODS_FOCUS,
       {{0, 0, kDark}, {1, 1, kLight}, {4, 4, kDot}, {5, 4, kFace}, {6, 4, kDot}, {70, 4, kDot}, {4, 20, kDot},
        {70, 20, kDot}, {4, 5, kFace}, {4, 6, kDot}, {5, 5, kFace}, {3, 4, kFace}, {71, 4, kFace}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QCursor::setPos(c.hover ? QPoint(310, 210) : QPoint(-500, -500));
    button.SetButtonStyle(c.active);
    const QImage img = Paint(c.state);
    EXPECT_EQ(button.MouseOver(), c.hover);
    for (const Px& p : c.pixels) EXPECT_EQ(Rgb(img.pixelColor(p.x, p.y)), Rgb(p.colour)) << p.x << "," << p.y;
  }
}

TEST_F(GlyphButtonTest, HoverEndsAtTheRightAndBottomEdges) {
  struct Case {
    QPoint cursor;
    bool over;
  };
  for (const Case c : {Case{{300, 200}, true}, Case{{374, 224}, true}, Case{{375, 210}, false},
                       Case{{310, 225}, false}, Case{{299, 210}, false}}) {
    QCursor::setPos(c.cursor);
    Paint(0);
    EXPECT_EQ(button.MouseOver(), c.over) << c.cursor.x() << "," << c.cursor.y();
  }
}

// The widget's own states reach the painting: down, keyboard focus, the active button, disabled.
TEST_F(GlyphButtonTest, WidgetStatesReachThePainting) {
  QWidget window;
  window.setPalette(test::DistinctPalette());
  auto* layout = new QVBoxLayout(&window);  // owned by the window, as are the widgets below
  auto* first = new Btn(&window);
  auto* second = new Btn(&window);
  layout->addWidget(first);
  layout->addWidget(second);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  first->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(first->hasFocus());
  EXPECT_TRUE(first->IsActiveButton());
  EXPECT_FALSE(second->IsActiveButton());
  QImage img = test::Render(*first);
  EXPECT_EQ(Rgb(img.pixelColor(0, 0)), Rgb(kDark));
  EXPECT_EQ(Rgb(img.pixelColor(4, 4)), Rgb(kDot));

  second->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(first->IsActiveButton());
  EXPECT_TRUE(second->IsActiveButton());
  img = test::Render(*first);
  EXPECT_EQ(Rgb(img.pixelColor(0, 0)), Rgb(kLight));  // flat frame again

  first->setDown(true);
  img = test::Render(*first);
  EXPECT_EQ(Rgb(img.pixelColor(0, 0)), Rgb(kShadow));
}

// The active button follows the focus: a focused push button is it, focus on any other control
// makes the default button active again.
TEST_F(GlyphButtonTest, ActiveButtonFollowsTheFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);  // the window owns the layout and the widgets
  auto* edit = new QLineEdit(&window);
  auto* first = new Btn(&window);
  auto* byDefault = new Btn(&window);
  auto* plain = new QPushButton(&window);
  for (QWidget* w : std::initializer_list<QWidget*>{edit, first, byDefault, plain}) layout->addWidget(w);
  byDefault->setDefault(true);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  struct Case {
    QWidget* focus;
    bool firstActive, defaultActive;
  };
  for (const Case c : {Case{first, true, false}, Case{edit, false, true}, Case{plain, false, false},
                       Case{byDefault, false, true}, Case{first, true, false}}) {
    c.focus->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(c.focus->hasFocus());
    EXPECT_EQ(first->IsActiveButton(), c.firstActive) << c.focus->metaObject()->className();
    EXPECT_EQ(byDefault->IsActiveButton(), c.defaultActive) << c.focus->metaObject()->className();
  }
  // Focus in another window changes nothing here.
  QWidget other;
  auto* otherButton = new QPushButton(&other);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  otherButton->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(first->IsActiveButton());
}

// Enter and Return press the focused button in a plain window and in a dialog alike; in a dialog
// without a default button, Enter in an edit presses no button and leaves the dialog open, and the
// button is not the active one meanwhile.
TEST_F(GlyphButtonTest, EnterPressesTheFocusedButtonInAnyWindow) {
  struct Case {
    const char* name;
    bool dialog;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  for (const Case c : {Case{"window, Return", false, Qt::Key_Return, Qt::NoModifier},
                       Case{"window, keypad Enter", false, Qt::Key_Enter, Qt::KeypadModifier},
                       Case{"dialog, Return", true, Qt::Key_Return, Qt::NoModifier},
                       Case{"dialog, keypad Enter", true, Qt::Key_Enter, Qt::KeypadModifier}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> window = c.dialog ? std::make_unique<QDialog>() : std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());  // the window owns the layout and the widgets
    auto* edit = new QLineEdit(window.get());
    auto* ok = new Btn(window.get());
    layout->addWidget(edit);
    layout->addWidget(ok);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_FALSE(ok->IsActiveButton());
    EXPECT_FALSE(ok->isDefault());
    QTest::keyClick(edit, c.key, c.mods);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(window->isVisible());

    ok->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(ok->hasFocus());
    EXPECT_TRUE(ok->IsActiveButton());
    QTest::keyClick(ok, c.key, c.mods);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(ok, c.key, Qt::ControlModifier);  // not Enter alone
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(ok, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
  }
}

// A child that, when it goes with the button, looks whether the application's focus signal still
// reaches the button: it must not once the button's widget destruction has begun.
class FocusSignalProbe : public QObject {
 public:
  FocusSignalProbe(QWidget* button, bool& stillConnected) : QObject(button), FButton(button), FStill(stillConnected) {}
  ~FocusSignalProbe() override {
    FStill = QObject::disconnect(qApp, SIGNAL(focusChanged(QWidget*, QWidget*)), FButton, nullptr);
  }

 private:
  QWidget* FButton;
  bool& FStill;
};

// A button destroyed while it holds the focus (the widget's destruction clears the focus, which
// raises the application's focus signal): no focus handler of the button runs on what is left.
TEST_F(GlyphButtonTest, DestroyedWithTheFocusLeavesNoFocusHandlerBehind) {
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "with the focus" : "without the focus");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* doomed = new Btn(&window);
    auto* other = new Btn(&window);
    layout->addWidget(edit);
    layout->addWidget(doomed);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    (focused ? static_cast<QWidget*>(doomed) : edit)->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(doomed->hasFocus(), focused);
    bool stillConnected = true;
    new FocusSignalProbe(doomed, stillConnected);  // owned by the button
    delete doomed;
    EXPECT_FALSE(stillConnected);
    // The others go on following the focus.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(other->IsActiveButton());
    edit->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(other->IsActiveButton());
  }
}

TEST_F(GlyphButtonTest, DegenerateSizesPaintOnlyTheFaceInsideTheControl) {
  button.SetGlyphKind(Btn::glOK);
  button.setText(QStringLiteral("Caption"));
  for (QSize size : {QSize(0, 25), QSize(75, 0), QSize(1, 1), QSize(2, 25), QSize(75, 3), QSize(3, 3)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    button.resize(size);
    // Paint into a larger image: nothing may land outside the control's rectangle.
    QImage img(80, 30, QImage::Format_RGB32);
    img.fill(QColor(1, 2, 3));
    {
      QPainter p(&img);
      button.DrawItem(p, Btn::ODS_FOCUS);
    }
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (x >= size.width() || y >= size.height()) {
          ASSERT_EQ(Rgb(c), Rgb(QColor(1, 2, 3))) << x << "," << y;
        }
      }
    if (size == QSize(3, 3)) {
      EXPECT_EQ(Rgb(img.pixelColor(1, 1)), Rgb(kFace));
    }
  }
}

TEST(GlyphButtonModule, RemoveChars) {
  struct Case {
    const char *s, *ch, *result;
  };
  for (const Case c : {Case{"&Open", "&", "Open"}, Case{"A&&B", "&", "AB"}, Case{"&&&", "&", ""},
                       Case{"", "&", ""}, Case{"No mnemonic", "&", "No mnemonic"}, Case{"a&b&", "&", "ab"},
                       Case{"aab", "a", "b"}, Case{"A&B", "", "A&B"}, Case{"A&B", "&B", "A&B"}})
    EXPECT_EQ(CorGlBtn::RemoveChars(QString::fromUtf8(c.s), QString::fromUtf8(c.ch)).toStdString(), c.result)
        << c.s << " / " << c.ch;
}

// Caption placement: centred on the width as measured without "&", drawn with the mnemonic.
TEST_F(GlyphButtonTest, CaptionIsMeasuredWithoutAmpersandsAndDrawnWithTheMnemonic) {
  auto textOf = [&](const char* caption) {
    button.setText(QString::fromUtf8(caption));
    return Paint(0);
  };
  const QRect inner(2, 2, 71, 21);
  const QFontMetrics fm(PlainFont());
  struct Case {
    const char* caption;
    const char* measured;
  };
  for (const Case c : {Case{"Open", "Open"}, Case{"&Open", "Open"}, Case{"A&&B", "AB"}, Case{"AB", "AB"}}) {
    SCOPED_TRACE(c.caption);
    const auto box = BoundsOf(textOf(c.caption), kText);
    ASSERT_TRUE(box);
    const int left = (75 - fm.horizontalAdvance(QString::fromUtf8(c.measured))) / 2;
    EXPECT_GE(box->left(), left);
    EXPECT_LE(box->left(), left + 2);  // the first letter's side bearing
  }
  // "&Open" is "Open" plus an underline below the O only.
  const QImage open = textOf("Open");
  const QImage mnemonic = textOf("&Open");
  const auto plainBox = BoundsOf(open, kText);
  std::vector<QPoint> added;
  for (QPoint p : PixelsOf(mnemonic, kText, inner))
    if (open.pixelColor(p) != kText) added.push_back(p);
  ASSERT_FALSE(added.empty());
  for (QPoint p : added) {
    EXPECT_GT(p.y(), plainBox->bottom() - 3);
    EXPECT_LT(p.x(), plainBox->left() + fm.horizontalAdvance(QLatin1Char('O')) + 1);
  }
  EXPECT_TRUE(PixelsOf(open, kText, inner).size() < PixelsOf(mnemonic, kText, inner).size());
  // "A&&B" starts where "AB" does but shows the ampersand, so it reaches further right.
  EXPECT_GT(BoundsOf(textOf("A&&B"), kText)->right(), BoundsOf(textOf("AB"), kText)->right() + 3);
}

TEST_F(GlyphButtonTest, DisabledCaptionIsEmbossedOnlyWhenReportedDisabled) {
  button.setText(QStringLiteral("Open"));
  const QRect inner(2, 2, 71, 21);
  const auto mask = PixelsOf(Paint(0), kText, inner);
  ASSERT_FALSE(mask.empty());
  button.setEnabled(false);

  const QImage embossed = Paint(Btn::ODS_DISABLED);
  EXPECT_TRUE(PixelsOf(embossed, kText, inner).empty());
  for (QPoint p : mask) EXPECT_EQ(Rgb(embossed.pixelColor(p)), Rgb(kShadow)) << p.x() << "," << p.y();
  int highlights = 0;
  for (QPoint p : mask) {
    const QPoint lowered = p + QPoint(1, 1);
    if (std::find(mask.begin(), mask.end(), lowered) != mask.end()) continue;
    EXPECT_EQ(Rgb(embossed.pixelColor(lowered)), Rgb(kLight));
    ++highlights;
  }
  EXPECT_GT(highlights, 0);

  // Disabled, but the item state does not say so: drawn once in the text colour.
  const auto once = PixelsOf(Paint(0), kText, inner);
  EXPECT_EQ(once, mask);
  // The paint event passes the widget's state.
  EXPECT_EQ(Rgb(test::Render(button).pixelColor(mask.front())), Rgb(kShadow));
}

TEST_F(GlyphButtonTest, TextColourIsTheButtonTextWhateverTheFont) {
  QPalette p = test::DistinctPalette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 0));
  p.setColor(QPalette::Text, QColor(10, 200, 10));
  button.setPalette(p);
  button.setText(QStringLiteral("Open"));
  EXPECT_FALSE(PixelsOf(Paint(0), kText, QRect(2, 2, 71, 21)).empty());
  EXPECT_TRUE(PixelsOf(Paint(0), QColor(10, 200, 10), button.rect()).empty());
}

// Glyph placement: GX = (ClientWidth - TW - GW - 4) / 2, GY = (ClientHeight - GH) / 2, one pixel
// down and right when pressed; the glyph's olive is left out; a caption wider than the control
// gives a negative GX and the glyph is cut by the control's edge.
TEST_F(GlyphButtonTest, GlyphPlacementByCaptionAndKind) {
  UseMarkerGlyph();
  const QFontMetrics fm(PlainFont());
  struct Case {
    const char* caption;
    int width;  // 0: the start width
    uint32_t state;
  };
  const std::vector<Case> cases{{"", 0, 0},      {"OK", 0, 0},         {"&Cancel", 0, 0},
                                {"OK", 0, Btn::ODS_SELECTED}, {"Ignore", 120, 0}, {"A rather long caption", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    button.resize(c.width ? c.width : 75, 25);
    button.setText(QString::fromUtf8(c.caption));
    button.SetGlyphKind(Btn::glOK);
    ASSERT_EQ(button.GlyphWidth, 18);
    const int W = button.width();
    const int TW = fm.horizontalAdvance(CorGlBtn::RemoveChars(button.text(), QStringLiteral("&")));
    const int shift = c.state & Btn::ODS_SELECTED ? 1 : 0;
    const int GX = (W - TW - 22) / 2 + shift;
    const int GY = (25 - 18) / 2 + shift;
    const auto box = BoundsOf(Paint(c.state), kRed);
    if (GX + 17 <= 0) {  // wholly cut off on the left
      EXPECT_FALSE(box);
      continue;
    }
    ASSERT_TRUE(box);
    EXPECT_EQ(box->left(), std::max(GX, 0));
    EXPECT_EQ(box->right(), GX + 16);  // column 17 is olive: left out
    EXPECT_EQ(box->top(), GY + 1);     // row 0 is olive
    EXPECT_EQ(box->bottom(), GY + 17);
    // The caption starts right of the glyph.
    if (TW > 0) {
      EXPECT_GE(BoundsOf(Paint(c.state), kText)->left(), GX + 22);
    }
  }
  // A caption that pushes the glyph partly past the left edge.
  button.resize(75, 25);
  button.setText(QStringLiteral("W"));
  const int TW = fm.horizontalAdvance(QStringLiteral("W"));
  button.resize(TW + 22 - 20, 25);  // GX = -10
  const auto box = BoundsOf(Paint(0), kRed);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->left(), 0);
  EXPECT_EQ(box->right(), 6);
}

TEST_F(GlyphButtonTest, GlyphKindLoadsItsBitmapAndRecordsItsWidth) {
  button.SetGlyphKind(Btn::glOK);
  EXPECT_EQ(button.GlyphKind(), Btn::glOK);
  EXPECT_EQ(button.GlyphWidth, 18);
  EXPECT_EQ(button.Glyph().size(), QSize(18, 18));

  // glNone loads the empty "GLNONE" but records no width; nothing of a glyph is drawn and the
  // caption is centred on the whole width.
  button.SetGlyphKind(Btn::glNone);
  EXPECT_EQ(button.Glyph().size(), QSize(18, 18));
  EXPECT_EQ(button.GlyphWidth, 0);
  EXPECT_EQ(button.property("GlyphWidth").toInt(), 0);

  // A kind outside the set counts as glNone.
  button.SetGlyphKind(Btn::glOK);
  button.SetGlyphKind(static_cast<Btn::TGlyphKind>(200));
  EXPECT_EQ(button.GlyphKind(), Btn::glNone);
  EXPECT_EQ(button.GlyphWidth, 0);

  // The Qt properties reach the same writer.
  EXPECT_TRUE(button.setProperty("GlyphKind", QVariant::fromValue(Btn::glRetry)));
  EXPECT_EQ(button.GlyphKind(), Btn::glRetry);
  EXPECT_EQ(button.GlyphWidth, 18);
  EXPECT_TRUE(button.setProperty("GlyphWidth", 5));
  EXPECT_EQ(button.GlyphWidth, 5);
}

TEST_F(GlyphButtonTest, MissingGlyphBitmapKeepsThePreviousPicture) {
  platform::UnregisterBitmapResource("GLHELP");
  button.SetGlyphKind(Btn::glHelp);  // never loaded one: stays empty
  EXPECT_EQ(button.GlyphKind(), Btn::glHelp);
  EXPECT_TRUE(button.Glyph().isNull());
  EXPECT_EQ(button.GlyphWidth, 0);

  UseMarkerGlyph();
  button.SetGlyphKind(Btn::glOK);
  platform::UnregisterBitmapResource("GLOK");
  ASSERT_TRUE(platform::RegisterBitmapResource("GLHELP", {"xx"}) == false);
  button.SetGlyphKind(Btn::glHelp);
  EXPECT_EQ(button.GlyphWidth, 18);
  EXPECT_EQ(button.Glyph().pixelColor(0, 5), kRed);  // still the marker
}

// Each glyph bitmap: 18 x 18, 4 bits per pixel, olive background, the picture its kind names.
TEST(GlyphBitmaps, EveryKindHasItsPicture) {
  CorGlBtn::RegisterGlyphBitmaps();
  struct Case {
    Btn::TGlyphKind kind;
    const char* name;
    QColor mainColour;  // most frequent colour after olive; invalid for the empty glyph
  };
  const QColor green(0, 128, 0), red(255, 0, 0), navy(0, 0, 128), maroon(128, 0, 0);
  const std::vector<Case> cases{
      {Btn::glOK, "GLOK", green},       {Btn::glCancel, "GLCANCEL", red}, {Btn::glHelp, "GLHELP", navy},
      {Btn::glYes, "GLYES", green},     {Btn::glNo, "GLNO", red},         {Btn::glClose, "GLCLOSE", maroon},
      {Btn::glAbort, "GLABORT", red},   {Btn::glRetry, "GLRETRY", green}, {Btn::glIgnore, "GLIGNORE", green},
      {Btn::glAll, "GLALL", green},     {Btn::glNone, "GLNONE", QColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Btn::GlyphResourceName(c.kind).toStdString(), c.name);
    const auto bytes = platform::FindBitmapResource(c.name);
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[28], 4);  // bits per pixel
    const QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()), "BMP");
    ASSERT_EQ(img.size(), QSize(18, 18));
    std::map<QRgb, int> counts;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x) ++counts[img.pixel(x, y) | 0xFF000000];
    const QRgb olive = qRgb(128, 128, 0);
    EXPECT_EQ(img.pixel(0, 0) | 0xFF000000, olive);
    counts.erase(olive);
    if (!c.mainColour.isValid()) {
      EXPECT_TRUE(counts.empty());
      continue;
    }
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(most, counts.end());
    EXPECT_EQ(Rgb(QColor(most->first)), Rgb(c.mainColour));
  }
  EXPECT_EQ(*platform::FindBitmapResource("GLOK"), *platform::FindBitmapResource("GLYES"));
  EXPECT_EQ(*platform::FindBitmapResource("GLCANCEL"), *platform::FindBitmapResource("GLABORT"));
  EXPECT_TRUE(Btn::GlyphResourceName(static_cast<Btn::TGlyphKind>(11)).isEmpty());
}

// A double click gives two presses: whether the platform delivers the second press before the
// double-click event or only the double-click event.
TEST_F(GlyphButtonTest, DoubleClickPressesTwice) {
  using T = QEvent::Type;
  const std::vector<std::vector<T>> sequences{
      {T::MouseButtonPress, T::MouseButtonRelease, T::MouseButtonPress, T::MouseButtonDblClick,
       T::MouseButtonRelease},
      {T::MouseButtonPress, T::MouseButtonRelease, T::MouseButtonDblClick, T::MouseButtonRelease},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.size());
    QSignalSpy clicks(&button, &QPushButton::clicked);
    QSignalSpy presses(&button, &QPushButton::pressed);
    for (T type : sequence) {
      const bool release = type == T::MouseButtonRelease;
      QMouseEvent e(type, QPointF(10, 10), QPointF(310, 210), Qt::LeftButton,
                    release ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&button, &e);
    }
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(presses.count(), 2);
  }
}

}  // namespace
}  // namespace zov
