// The one-shot report against the virtual chip: a chip that does not answer, the values of one
// command only, and what a stop says.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "app_cmds/one_shot_report.h"
#include "support/sim_fixture.h"

namespace {

class OneShotReportTest : public SimFixture {
 protected:
  // Runs the line through the shell, fills a report from its outcome and command_result, requires
  // the JSON to be one line, and parses it back into an object.
  QJsonObject report_of(const std::string& line) {
    app_cmds::OneShotReport report(line);
    report.finish(shell->run_line(line), shell->command_result);
    const std::string json = report.json();
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
  }
};

TEST_F(OneShotReportTest, AChipThatDoesNotAnswerGivesTheTimeOutAsTheError) {
  drop_answers();
  // The first call's answer is dropped: ok is false, error takes the time-out line and no value
  // key is written.
  const QJsonObject silent = report_of("hci_version");
  EXPECT_EQ(silent["ok"], QJsonValue(false));
  EXPECT_EQ(silent["error"].toString().toStdString(), "HCI task timed out for attempt 1");
  EXPECT_FALSE(silent.contains("hci_version"));

  // The drop lasts one exchange: the next call is answered and error is absent.
  const QJsonObject answered = report_of("hci_version");
  EXPECT_EQ(answered["ok"], QJsonValue(true));
  EXPECT_FALSE(answered.contains("error"));
  EXPECT_EQ(answered["hci_version"], QJsonValue(11));
}

TEST_F(OneShotReportTest, ValuesAreTheLastCommandsOnly) {
  ASSERT_TRUE(report_of("hci_version").contains("hci_version"));
  const QJsonObject next = report_of("state");
  // Exactly three keys: nothing of the earlier hci_version report is carried over.
  EXPECT_EQ(next, (QJsonObject{{"command", "state"}, {"ok", true}, {"state", "idle"}}));
  // A failure with no ERROR line still says what failed.
  EXPECT_EQ(report_of("bogus")["error"], QJsonValue("Unknown syntax: bogus"));
}

TEST_F(OneShotReportTest, AStopSaysWhetherItEndedATestOfTheSession) {
  set_family(ChipFamily::VALLEN);
  // Before any test runs, stoptx reports stopped false; after txtest, stopped is true and the
  // packet count is a number.
  EXPECT_EQ(report_of("stoptx")["stopped"], QJsonValue(false));
  ASSERT_EQ(report_of("txtest --chan 5")["ok"], QJsonValue(true));
  const QJsonObject tx = report_of("stoptx");
  EXPECT_EQ(tx["stopped"], QJsonValue(true));
  EXPECT_TRUE(tx["tx_packets"].isDouble()) << tx["tx_packets"].toString().toStdString();

  // The receive side mirrors it with rx_packets.
  ASSERT_EQ(report_of("rxtest --chan 5")["ok"], QJsonValue(true));
  const QJsonObject rx = report_of("stoprx");
  EXPECT_EQ(rx["stopped"], QJsonValue(true));
  EXPECT_TRUE(rx["rx_packets"].isDouble());
}

}  // namespace
