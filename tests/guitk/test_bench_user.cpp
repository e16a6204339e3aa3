// The window as a bench user meets it: buttons that need a port say so.
#include <gtest/gtest.h>

#include <QTest>

#include "gui_fixture.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/radio_test_tab.h"

namespace {

using BenchUser = GuiFixture;

// Before Open COM (and after Close COM) the radio buttons still send nothing, and say why.
TEST_F(BenchUser, RadioButtonsWithoutAnOpenPortSayOpenComFirst) {
  start_window();
  guitk::RadioTestTab& tab = *gui->built(gui->tab_dtm);
  auto press_each = [&](const char* when) {
    for (QPushButton* button : {tab.btn_txtest, tab.btn_stoptx, tab.btn_rxtest, tab.btn_stoprx, tab.btn_reset}) {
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
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  press_each("after Close COM");
}

}  // namespace
