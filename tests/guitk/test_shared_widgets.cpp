// The hover button every tab uses.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>

#include "gui_fixture.h"
#include "guitk/widgets/hover_button.h"
#include "ui_res/color_codes.h"

namespace {

class HoverButtonTest : public GuiFixture {};

TEST_F(HoverButtonTest, PointerOverShowsTheActiveColourAndLeavingRestoresItsOwn) {
  const QColor dark(ColorCodes::COLOR_SECONDARY_DARK), active(ColorCodes::COLOR_SECONDARY),
      custom(ColorCodes::COLOR_PRIMARY_DARK);
  // `The same enter and leave round runs for two own colours, so leaving has to bring back the
  // colour the button was built with, not one fixed default.`
  for (const QColor& own : {dark, custom}) {
    guitk::HoverButton button(nullptr, "Read", own, active);
    EXPECT_EQ(button.defaultBackground, own);
    // `The local, scene and global positions are all (1, 1); sending the event straight to the
    // button needs no real pointer move.`
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.background(), active);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.background(), own);
  }
}

TEST_F(HoverButtonTest, ADisabledButtonLooksDisabledAndIgnoresThePointer) {
  const QColor own(ColorCodes::COLOR_SECONDARY_DARK), active(ColorCodes::COLOR_SECONDARY);
  guitk::HoverButton button(nullptr, "Stop Hop Tx", own, active);
  button.resize(120, 24);
  // `The check samples pixel (3, 3) of the rendered 120x24 button, so it tests what is painted
  // rather than what background() reports.`
  const auto look = [&button] { return button.grab().toImage().pixelColor(3, 3); };
  EXPECT_EQ(look(), own);
  button.setEnabled(false);
  const QColor disabled = look();
  EXPECT_NE(disabled, own);
  // `Greyed out means less than half the own colour's HSL saturation; a merely different shade
  // fails.`
  EXPECT_LT(disabled.hslSaturationF(), own.hslSaturationF() / 2);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&button, &enter);
  // `While disabled, the pointer entering must not change the painted colour at all.`
  EXPECT_EQ(look(), disabled);
  QEvent leave(QEvent::Leave);
  // `Leave is sent before enabling again, so the button comes back unhovered and must show its own
  // colour.`
  QApplication::sendEvent(&button, &leave);
  button.setEnabled(true);
  EXPECT_EQ(look(), own);
}

}  // namespace
