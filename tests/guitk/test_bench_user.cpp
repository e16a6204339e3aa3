// The window as a bench user meets it: buttons that need a port say so, and a tab is whole at
// the window's own start size.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <qcustomplot.h>

#include "gui_fixture.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/radio_test_tab.h"
#include "guitk/tabs/sweep_tab.h"
#include "guitk/window/gui_constants.h"

namespace {

using BenchUser = GuiFixture;

// Before Open COM (and after Close COM) the radio buttons still send nothing, and say why.
TEST_F(BenchUser, RadioButtonsWithoutAnOpenPortSayOpenComFirst) {
  // The chip is pinned but the port is never opened, so every send must be refused.
  start_window();
  guitk::RadioTestTab& tab = *gui->built(gui->tab_dtm);
  // Before each press the status, the captured lines and the journal are cleared, so each check
  // sees only that press: the status line and exactly one WARN line read "Open COM first", and
  // nothing reaches the chip.
  auto press_each = [&](const char* when) {
    for (QPushButton* button : {tab.btn_txtest, tab.btn_stoptx, tab.btn_rxtest, tab.btn_stoprx, tab.btn_reset}) {
      // The trace names the phase and the button's text, so a failure shows which press went
      // wrong.
      SCOPED_TRACE(when + (" " + button->text().toStdString()));
      gui->shared().status_str.set("");
      clear_lines();
      clear_journal();
      QTest::mouseClick(button, Qt::LeftButton);
      EXPECT_EQ(tab.status_line->text(), "Open COM first");
      EXPECT_EQ(lines_at(DbgLevel::WARN), std::vector<std::string>{"Open COM first"});
      EXPECT_TRUE(journal().empty());
    }
  };
  press_each("before Open COM");
  open_port();
  // Closing a port that had been open must bring the buttons back to refusing.
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  press_each("after Close COM");
}

TEST_F(BenchUser, SweepTabIsWholeAtTheWindowsStartSize) {
  start_window();
  gui->show();
  // The window starts at guitk::w by guitk::h, and the check after the tab switch compares against
  // the same size.
  ASSERT_EQ(gui->size(), QSize(guitk::w, guitk::h));
  guitk::SweepTab& tab = *gui->built(gui->tab_sweep);
  tab.offer_sim_golden([] { return std::string(); });
  gui->tabCtrl->setCurrentWidget(&tab);
  // Processing events lets the layout settle for the newly current tab before any size is read.
  QApplication::processEvents();
  EXPECT_EQ(gui->size(), QSize(guitk::w, guitk::h)) << "the tab made the window larger";

  EXPECT_EQ(tab.progress->text(), "") << "a count before the first sweep";
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);  // no port open: the status says so
  QApplication::processEvents();
  EXPECT_FALSE(tab.status->text().isEmpty());

  // The tab's content sits in a scroll area, and a scroll bar would show if something did not fit.
  auto* scroll = tab.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  const QRect visible = scroll->viewport()->rect();
  std::vector<QWidget*> controls{tab.status, tab.progress, tab.chart_plot, tab.table};
  // Collects every button, combo box, label and line edit of the tab; a combo box's own line edit
  // is left out because the combo box itself is checked.
  for (auto* widget : tab.findChildren<QWidget*>())
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
        (qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget->parentWidget())) ||
        qobject_cast<QLabel*>(widget))
      controls.push_back(widget);
  for (QWidget* widget : controls) {
    // Hidden widgets and widgets inside the table are skipped, since the table scrolls its own
    // cells.
    if (!widget->isVisible() || widget->parentWidget() == tab.table) continue;
    // The widget's rectangle in viewport coordinates; a failure prints its class, accessible name,
    // position and size.
    const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(visible.contains(shown)) << widget->metaObject()->className() << " "
                                         << widget->accessibleName().toStdString() << " at " << shown.x() << ","
                                         << shown.y() << " " << shown.width() << "x" << shown.height() << ", visible "
                                         << visible.width() << "x" << visible.height();
  }
  // Each control is as large as it asks to be: no field cut, the status's text whole.
  EXPECT_GE(tab.golden_port_list->lineEdit()->width(),
            tab.golden_port_list->fontMetrics().horizontalAdvance(guitk::SweepTab::SIM_GOLDEN_TEXT));
  // heightForWidth gives the height the wrapped text needs at the current width; anything less
  // cuts off lines.
  EXPECT_GE(tab.status->height(), tab.status->heightForWidth(tab.status->width()));
  // Two vertical ranges overlap when each starts before the other ends, so the status and Start
  // share a row.
  EXPECT_EQ(tab.status->y() + tab.status->height() > tab.btn_start->y() && tab.status->y() < tab.btn_start->y() + tab.btn_start->height(), true)
      << "the status line sits beside Start";
}

}  // namespace
