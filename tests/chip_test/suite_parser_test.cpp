// The suite file: every element with its base and default, the order of the cases, the true
// rule, every error that stops the program, and the oddities reported at load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include "chip_test/chip_tc_parser.h"
#include "chip_test/suite_loading.h"
#include "utility/dbg_print.h"

namespace {

using chip_test::SuiteFileError;
using chip_test::TestSuiteParser;

// The pins are read as hexadecimal, with an optional 0x prefix and surrounding spaces allowed:
// 0x03 gives 3, 04 gives 4, 1F gives 31 and " 20 " gives 32. The delay is read as decimal with its
// spaces trimmed, so it gives 7.
const char* const IO_CASE = R"(<test_case name="IO Test"><description>gpio</description>
    <pin_pairs><pin>0x03</pin><pin>04</pin><pin>1F</pin><pin> 20 </pin></pin_pairs>
    <reset_after_gpio>TRUE</reset_after_gpio><delay_after_reset> 7 </delay_after_reset></test_case>)";
// The empty description is kept as an empty string. The self-closing <item/> still counts as an
// item, and its value is "".
const char* const MEMORY_CASE = R"(<test_case name="Memory Test"><description></description>
    <enable_items><item>flash</item><item>sram</item><item/></enable_items></test_case>)";
// The clock and the iteration count are read as hexadecimal, so 40 gives 64 and 100 gives 256.
// Both score thresholds are decimal, and the leading space before 2000 is accepted.
const char* const MCU_CASE = R"(<test_case name="MCU Test"><description>bench</description>
    <cpu_clock_mhz>40</cpu_clock_mhz><iterations>100</iterations>
    <score_thrd_upper>3600</score_thrd_upper><score_thrd_lower> 2000</score_thrd_lower></test_case>)";
// Every value here is decimal. The transmit power index may be negative, and rx_channel 33 stays
// 33.
const char* const POWER_CASE = R"(<test_case name="Power/RF Test"><description>current</description>
    <tx_channel>5</tx_channel><tx_pwr_idx>-4</tx_pwr_idx><tx_infinite>false</tx_infinite><rx_channel>33</rx_channel></test_case>)";

std::string suite_xml(const std::string& cases, const std::string& platform = "QV-D") {
  return "<?xml version=\"1.0\"?><chip_test><PLATFORM name=\"" + platform + "\"/><BOARD name=\"evk\"/>" + cases +
         "</chip_test>";
}

// The name "suite.xml" is the name that error messages quote after "chip test file ".
TestSuiteParser parse(const std::string& xml, std::ostream* out = nullptr) {
  return TestSuiteParser::from_text(xml, "suite.xml", out);
}

// Collects the case names in the order the parser kept them, so the tests can check both order and
// de-duplication.
std::vector<std::string> names(const TestSuiteParser& suite) {
  std::vector<std::string> found;
  for (const auto& test_case : suite.get_test_cases()) found.push_back(test_case.name);
  return found;
}

// The stream passed in receives the platform name and then the board name, one per line. Cases
// keep their file order, not a fixed order by kind.
TEST(SuiteParser, ReadsEveryParameterInItsBaseAndWritesPlatformAndBoardLines) {
  std::ostringstream out;
  const auto suite = parse(suite_xml(std::string(MEMORY_CASE) + IO_CASE + MCU_CASE + POWER_CASE), &out);
  EXPECT_EQ(out.str(), "QV-D\nevk\n");
  EXPECT_EQ(suite.platform(), "QV-D");
  EXPECT_EQ(suite.board(), "evk");
  EXPECT_EQ(names(suite), (std::vector<std::string>{"Memory Test", "IO Test", "MCU Test", "Power/RF Test"}));
  EXPECT_EQ(suite.get_test_cases()[1].description, "gpio");
  EXPECT_EQ(suite.get_test_cases()[0].description, "");
  EXPECT_EQ(suite.get_pin_list(), (std::vector<int64_t>{3, 4, 31, 32}));
  EXPECT_TRUE(suite.get_reset_after_gpio());
  EXPECT_EQ(suite.get_delay_after_reset(), 7);
  EXPECT_EQ(suite.get_enable_mt_cases(), (std::vector<std::string>{"flash", "sram", ""}));
  EXPECT_EQ(suite.get_mcu_clock_mhz(), 64);
  EXPECT_EQ(suite.get_mcu_iterations(), 256);
  EXPECT_EQ(suite.get_mcu_score_upper(), 3600);
  EXPECT_EQ(suite.get_mcu_score_lower(), 2000);
  EXPECT_EQ(suite.get_tx_channel(), 5);
  EXPECT_EQ(suite.get_tx_pwr_idx(), -4);
  EXPECT_FALSE(suite.get_tx_infinite());
  EXPECT_EQ(suite.get_rx_channel(), 33);
}

// With no cases, each getter returns its built-in default. The clock defaults to 16 and the
// iteration count to 0. The score window defaults to 2880 to 3520. Reset after GPIO is off, and
// the reset delay is 3. Both channels default to 19, the power index to 10, and infinite transmit
// is on.
TEST(SuiteParser, AbsentCasesLeaveTheDefaults) {
  const auto suite = parse(suite_xml(""));
  EXPECT_TRUE(suite.get_test_cases().empty());
  EXPECT_TRUE(suite.get_pin_list().empty());
  EXPECT_TRUE(suite.get_enable_mt_cases().empty());
  EXPECT_EQ(suite.get_mcu_clock_mhz(), 16);
  EXPECT_EQ(suite.get_mcu_iterations(), 0);
  EXPECT_EQ(suite.get_mcu_score_lower(), 2880);
  EXPECT_EQ(suite.get_mcu_score_upper(), 3520);
  EXPECT_FALSE(suite.get_reset_after_gpio());
  EXPECT_EQ(suite.get_delay_after_reset(), 3);
  EXPECT_EQ(suite.get_tx_channel(), 19);
  EXPECT_EQ(suite.get_tx_pwr_idx(), 10);
  EXPECT_TRUE(suite.get_tx_infinite());
  EXPECT_EQ(suite.get_rx_channel(), 19);
}

// The second "IO Test" is nested inside <group> and is still found, so cases are looked up below
// the top level as well. Its name is not listed a second time. Its description replaces the first
// one, but the pin list and flags stay those of the first IO case.
TEST(SuiteParser, RepeatedNameKeepsItsFirstPlaceAndParametersOfTheFirstCase) {
  const std::string second_io = R"(<group><test_case name="IO Test"><description>again</description>
      <pin_pairs><pin>8</pin><pin>9</pin></pin_pairs><reset_after_gpio>false</reset_after_gpio>
      <delay_after_reset>0</delay_after_reset></test_case></group>)";
  const auto suite = parse(suite_xml(std::string(IO_CASE) +
                                     R"(<test_case name="Temperature Test"><description/></test_case>)" +
                                     R"(<test_case name="Get ATE Tag"><description>tag</description></test_case>)" +
                                     second_io));
  EXPECT_EQ(names(suite), (std::vector<std::string>{"IO Test", "Temperature Test", "Get ATE Tag"}));
  EXPECT_EQ(suite.get_test_cases()[0].description, "again");  // the later record
  EXPECT_EQ(suite.get_pin_list(), (std::vector<int64_t>{3, 4, 31, 32}));  // the first case's parameters
  EXPECT_TRUE(suite.get_reset_after_gpio());
}

// Only the exact word "true" counts as true, in any letter case. Surrounding spaces are not
// trimmed here, unlike in the numeric fields, so " true" and "true " read as false. Other text,
// such as "yes" or "1", is also read as false rather than refused.
TEST(SuiteParser, OnlyTheTextTrueInAnyLetterCaseIsTrue) {
  const std::pair<const char*, bool> cases[] = {{"true", true},   {"TRUE", true},   {"True", true}, {" true", false},
                                                {"true ", false}, {"yes", false},   {"1", false},   {"false", false}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::string power = std::string(R"(<test_case name="Power/RF Test"><description/>)") +
                              "<tx_channel>1</tx_channel><tx_pwr_idx>0</tx_pwr_idx><tx_infinite>" + text +
                              "</tx_infinite><rx_channel>2</rx_channel></test_case>";
    EXPECT_EQ(parse(suite_xml(power)).get_tx_infinite(), expected);
  }
}

// Each entry must raise SuiteFileError. The message must begin with the file prefix and contain
// the expected problem text. The helper lambdas cut or replace the first occurrence of a fragment,
// so each fragment must occur in the text.
TEST(SuiteParser, EveryUnusableFileStopsWithTheFileAndTheProblemNamed) {
  auto without = [](std::string text, const std::string& part) { return text.erase(text.find(part), part.size()); };
  auto replaced = [](std::string text, const std::string& part, const std::string& by) {
    return text.replace(text.find(part), part.size(), by);
  };
  struct Case {
    const char* what;
    std::string xml;
    const char* problem;
  };
  const Case cases[] = {
      {"not XML", "this is not xml", "not well-formed XML"},
      {"unclosed element", "<chip_test><PLATFORM name=\"QV-D\"/>", "not well-formed XML"},
      {"two document elements", suite_xml("") + "<more/>", "more than one document element"},
      {"empty file", "", "not well-formed XML"},
      {"no PLATFORM", without(suite_xml(""), "<PLATFORM name=\"QV-D\"/>"), "missing <PLATFORM>"},
      {"PLATFORM below a child", replaced(suite_xml(""), "<PLATFORM name=\"QV-D\"/>", "<x><PLATFORM name=\"QV-D\"/></x>"),
       "missing <PLATFORM>"},
      {"PLATFORM without name", replaced(suite_xml(""), "<PLATFORM name=\"QV-D\"/>", "<PLATFORM/>"), "<PLATFORM> has no name"},
      {"no BOARD", without(suite_xml(""), "<BOARD name=\"evk\"/>"), "missing <BOARD>"},
      {"BOARD without name", replaced(suite_xml(""), "<BOARD name=\"evk\"/>", "<BOARD id=\"evk\"/>"), "<BOARD> has no name"},
      {"case without description", suite_xml(R"(<test_case name="Other"/>)"), "'Other': missing <description>"},
      {"case without name", suite_xml(R"(<test_case><description/></test_case>)"), "<test_case> has no name"},
      {"no pin_pairs", suite_xml(without(IO_CASE, "<pin_pairs><pin>0x03</pin><pin>04</pin><pin>1F</pin><pin> 20 </pin></pin_pairs>")),
       "'IO Test': missing <pin_pairs>"},
      {"no reset_after_gpio", suite_xml(without(IO_CASE, "<reset_after_gpio>TRUE</reset_after_gpio>")),
       "missing <reset_after_gpio>"},
      {"no delay_after_reset", suite_xml(without(IO_CASE, "<delay_after_reset> 7 </delay_after_reset>")),
       "missing <delay_after_reset>"},
      {"no enable_items", suite_xml(R"(<test_case name="Memory Test"><description/></test_case>)"),
       "'Memory Test': missing <enable_items>"},
      {"no iterations", suite_xml(without(MCU_CASE, "<iterations>100</iterations>")), "'MCU Test': missing <iterations>"},
      {"no score_thrd_lower", suite_xml(without(MCU_CASE, "<score_thrd_lower> 2000</score_thrd_lower>")),
       "missing <score_thrd_lower>"},
      {"no rx_channel", suite_xml(without(POWER_CASE, "<rx_channel>33</rx_channel>")), "'Power/RF Test': missing <rx_channel>"},
      {"empty tx_channel", suite_xml(replaced(POWER_CASE, "<tx_channel>5</tx_channel>", "<tx_channel/>")),
       "<tx_channel> has no text"},
      {"empty pin", suite_xml(replaced(IO_CASE, "<pin>04</pin>", "<pin></pin>")), "<pin> has no text"},
      {"empty tx_infinite", suite_xml(replaced(POWER_CASE, "<tx_infinite>false</tx_infinite>", "<tx_infinite/>")),
       "<tx_infinite> has no text"},
      {"pin not hex", suite_xml(replaced(IO_CASE, "<pin>04</pin>", "<pin>G4</pin>")), "<pin> 'G4' is not a hexadecimal number"},
      {"hex prefix in a decimal", suite_xml(replaced(IO_CASE, "> 7 <", ">0x7<")),
       "<delay_after_reset> '0x7' is not a decimal number"},
      {"fraction", suite_xml(replaced(MCU_CASE, "3600", "3600.5")), "<score_thrd_upper> '3600.5' is not a decimal number"},
      {"clock not hex", suite_xml(replaced(MCU_CASE, ">40<", ">4o<")), "<cpu_clock_mhz> '4o' is not a hexadecimal number"},
  };
  // A case that parses without throwing is reported through ADD_FAILURE. rfind with position 0
  // only matches at the start of the message, so it acts as a prefix test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse(c.xml);
      ADD_FAILURE() << "parsed";
    } catch (const SuiteFileError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("chip test file suite.xml: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
  }
}

// A suite written over several lines, so the line named in a message can be checked.
std::string suite_lines(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<chip_test>\n<PLATFORM name=\"QV-D\"/>\n<BOARD name=\"evk\"/>\n" + body +
         "\n</chip_test>\n";
}

// Returns the exact message so tests can compare it in full. A document that parses yields the
// marker "parsed". Exceptions of any other type pass through.
std::string refusal(const std::string& xml) {
  try {
    parse(xml);
  } catch (const SuiteFileError& error) {
    return error.what();
  }
  return "parsed";
}

TEST(SuiteParser, TextThatIsNotWellFormedIsRefusedWithItsLine) {
  const std::string description = "<test_case name=\"Other\"><description>";
  const std::pair<std::string, const char*> cases[] = {
      {suite_lines("<test_case name=\"IO Test\" name=\"Other\"/>"),
       "not well-formed XML: attribute 'name' repeated at line 5"},
      {suite_lines(description + "R & D</description></test_case>"), "not well-formed XML: '&' that begins no reference at line 5"},
      {suite_lines("<test_case name=\"R&D\"/>"), "not well-formed XML: '&' that begins no reference at line 5"},
      {suite_lines(description + "&brd;</description></test_case>"), "not well-formed XML: entity '&brd;' is not declared at line 5"},
      {suite_lines(description + "&#1;</description></test_case>"),
       "not well-formed XML: character reference '&#1;' names no allowed character at line 5"},
      {suite_lines(description + "&#x110000;</description></test_case>"),
       "not well-formed XML: character reference '&#x110000;' names no allowed character at line 5"},
      {suite_lines(description + "a\x01</description></test_case>"), "not well-formed XML: character U+0001 is not allowed at line 5"},
      {suite_lines(description + "\xFF</description></test_case>"), "not well-formed XML: invalid UTF-8 at line 5"},
      {suite_lines(description + "\xC0\xAF</description></test_case>"), "not well-formed XML: invalid UTF-8 at line 5"},
      {suite_lines(description + "\xED\xA0\x80</description></test_case>"), "not well-formed XML: invalid UTF-8 at line 5"},
      {suite_lines(description + "\xE2\x82</description></test_case>"), "not well-formed XML: invalid UTF-8 at line 5"},
      {suite_lines("<test_case name=\"a<b\"/>"), "not well-formed XML: '<' in attribute 'name' at line 5"},
      {suite_lines(description + "]]></description></test_case>"), "not well-formed XML: ']]>' in text at line 5"},
      {suite_lines("<!-- a -- b -->"), "not well-formed XML: '--' in a comment at line 5"},
      {suite_lines("<test_case>\n</chip_test>"), "not well-formed XML: Start-end tags mismatch at line 6"},
      {"<!DOCTYPE chip_test [<!ENTITY brd \"evk\">]>\n" + suite_lines("<BOARD name=\"&brd;\"/>"),
       "a DOCTYPE (and any entity it declares) is not accepted at line 1"},
  };
  // The whole message is compared, prefix included, so any change to the wording breaks these
  // cases.
  for (const auto& [xml, problem] : cases) EXPECT_EQ(refusal(xml), std::string("chip test file suite.xml: ") + problem);
}

// Text after the document element, overlong UTF-8, huge values and names: refused, each with its
// line and never with more than an excerpt of the input.
TEST(SuiteParser, TrustEveryRefusalHasItsLineAndOnlyAnExcerpt) {
  const std::string description = "<test_case name=\"Other\"><description>";
  const std::string huge(10 << 20, '7');
  const std::pair<std::string, const char*> cases[] = {
      {suite_lines("") + "trailing text", "not well-formed XML: text outside the document element at line 7"},
      {suite_lines("") + "<!-- fine -->\n<more/>", "not well-formed XML: more than one document element at line 8"},
      {suite_lines(description + "\xE0\x80\xAF</description></test_case>"), "not well-formed XML: invalid UTF-8 at line 5"},
      {suite_lines(description + "\xF0\x80\x80\xAF</description></test_case>"), "not well-formed XML: invalid UTF-8 at line 5"},
      {suite_lines("<test_case name=\"Power/RF Test\"><description/>\n<tx_channel>" + huge +
                   "</tx_channel><tx_pwr_idx>1</tx_pwr_idx><tx_infinite>true</tx_infinite><rx_channel>1</rx_channel></test_case>"),
       "test case 'Power/RF Test': <tx_channel> '7777777777777777...' is a decimal number beyond 64 bits at line 6"},
      {suite_lines(description + "&" + std::string(10 << 20, 'e') + ";</description></test_case>"),
       "not well-formed XML: entity '&eeeeeeeeeeeeeee...' is not declared at line 5"},
      {suite_lines("<test_case name=\"" + std::string(1 << 20, 'n') + "\"/>"),
       "test case 'nnnnnnnnnnnnnnnn...': missing <description> at line 5"},
      {suite_lines("<test_case><description/></test_case>"), "<test_case> has no name at line 5"},
      {"<chip_test>\n<BOARD name=\"evk\"/>\n</chip_test>", "missing <PLATFORM> under <chip_test> at line 1"},
      {"<chip_test>\n<PLATFORM name=\"QV-D\"/>\n<BOARD/>\n</chip_test>", "<BOARD> has no name at line 3"},
      {suite_lines("<test_case name=\"IO Test\"><description/>\n</test_case>"), "test case 'IO Test': missing <pin_pairs> at line 5"},
  };
  // The exact text and the size bound are checked separately, so the size check still guards the
  // length if the wording changes.
  for (const auto& [xml, problem] : cases) {
    const std::string message = refusal(xml);
    EXPECT_EQ(message, std::string("chip test file suite.xml: ") + problem);
    EXPECT_LT(message.size(), 200u);
  }
}

// The name decodes &amp;, both decimal and hexadecimal character references, and the five
// predefined entities. The single dash inside the comment is accepted. In the description, the
// multi-byte UTF-8 text and the tab pass through unchanged, while "\r\n" is normalised to "\n".
TEST(SuiteParser, ReferencesCommentsAndCharactersBeyondAsciiAreRead) {
  const auto suite = parse(suite_lines("<!-- a comment - with a dash -->\n<test_case name=\"R&amp;D &#65;&#x42; &lt;&gt;&apos;&quot;\">"
                                       "<description>caf\xC3\xA9 \xF0\x9F\x94\xA7\t\r\n</description></test_case>"));
  ASSERT_EQ(suite.get_test_cases().size(), 1u);
  EXPECT_EQ(suite.get_test_cases()[0].name, "R&D AB <>'\"");
  EXPECT_EQ(suite.get_test_cases()[0].description, "caf\xC3\xA9 \xF0\x9F\x94\xA7\t\n");
}

// The text pieces around comments, CDATA sections and processing instructions are joined before
// the value is read. This gives "1"+"9" = 19, "1"+"2" = 12 and "tr"+"ue" = true. An empty CDATA
// section adds no text, so rx_channel on the third line of the raw string is refused.
TEST(SuiteParser, TextSplitByACommentOrCdataIsReadWhole) {
  const std::string power = R"(<test_case name="Power/RF Test"><description>a<!-- note -->b<![CDATA[<c>]]></description>
      <tx_channel>1<!-- -->9</tx_channel><tx_pwr_idx><![CDATA[1]]>2</tx_pwr_idx>
      <tx_infinite>tr<?pi x?>ue</tx_infinite><rx_channel><![CDATA[]]></rx_channel></test_case>)";
  EXPECT_EQ(refusal(suite_xml(power)), "chip test file suite.xml: test case 'Power/RF Test': <rx_channel> has no text at line 3");
  std::string complete = power;
  // The empty CDATA section, <![CDATA[ plus ]]>, is 12 characters long. Replacing it with
  // "3<!---->3" gives rx_channel 33.
  complete.replace(complete.find("<![CDATA[]]>"), 12, "3<!---->3");
  const auto suite = parse(suite_xml(complete));
  EXPECT_EQ(suite.get_test_cases()[0].description, "ab<c>");
  EXPECT_EQ(suite.get_tx_channel(), 19);
  EXPECT_EQ(suite.get_tx_pwr_idx(), 12);
  EXPECT_TRUE(suite.get_tx_infinite());
  EXPECT_EQ(suite.get_rx_channel(), 33);
}

TEST(SuiteParser, NumbersBeyondSixtyFourBitsAreRefusedInEitherBase) {
  std::string power = POWER_CASE;
  power.replace(power.find(">5<"), 3, ">99999999999999999999<");
  EXPECT_EQ(refusal(suite_xml(power)), "chip test file suite.xml: test case 'Power/RF Test': <tx_channel> "
                                       "'9999999999999999...' is a decimal number beyond 64 bits at line 2");
  std::string io = IO_CASE;
  io.replace(io.find(">04<"), 4, ">0x10000000000000000<");
  EXPECT_EQ(refusal(suite_xml(io)), "chip test file suite.xml: test case 'IO Test': <pin> "
                                    "'0x10000000000000...' is a hexadecimal number beyond 64 bits at line 2");
  power = POWER_CASE;
  // The smallest signed 64-bit value is accepted exactly, so the negative range is not cut short
  // by one.
  power.replace(power.find(">-4<"), 4, ">-9223372036854775808<");
  EXPECT_EQ(parse(suite_xml(power)).get_tx_pwr_idx(), INT64_MIN);
}

TEST(SuiteParser, OddPinsWideValuesAndUnknownNamesAreReportedNotRefused) {
  // Neither case is refused. "no" reads as false, and hexadecimal 100 becomes pin 256. The three
  // pins form an odd count, and tx_channel is set to 40.
  const std::string odd_io = R"(<test_case name="IO Test"><description/><pin_pairs><pin>2</pin><pin>100</pin><pin>3</pin>
      </pin_pairs><reset_after_gpio>no</reset_after_gpio><delay_after_reset>0</delay_after_reset></test_case>)";
  std::string power = POWER_CASE;
  power.replace(power.find(">5<"), 3, ">40<");
  const auto suite = parse(suite_xml(odd_io + power + MEMORY_CASE + R"(<test_case name="Temperature Test"><description/></test_case>)"));
  // suite_warnings returns these messages in this fixed order, which is not the order of the cases
  // in the file. The unknown name comes first. The empty memory item and the out-of-range channel
  // are warnings, not load errors.
  EXPECT_EQ(chip_test::suite_warnings(suite),
            (std::vector<std::string>{"test case 'Temperature Test' is not known: listed, no row, nothing runs",
                                      "IO Test: odd number of pins (3); the GPIO self test takes them two by two",
                                      "IO Test: pin 256 does not fit a byte",
                                      "Memory Test: item '' matches no memory area",
                                      "Power/RF Test: tx_channel 40 is outside the channels 0 to 39"}));
  // The well-formed IO and MCU cases produce no warnings at all.
  EXPECT_TRUE(chip_test::suite_warnings(parse(suite_xml(std::string(IO_CASE) + MCU_CASE))).empty());
}

// Each test runs with a fresh temporary directory as the working directory, and TearDown restores
// the previous one. The dbg listener keeps only WARN-level messages, so tests can check what a
// load reported.
class SuiteLoading : public ::testing::Test {
 protected:
  // The working directory is switched before any test body runs, so relative suite names resolve
  // inside the temporary directory.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    listener_ = dbg::add_listener([this](int level, const std::string& msg) {
      if (level == static_cast<int>(DbgLevel::WARN)) warnings_.push_back(msg);
    });
  }
  void TearDown() override {
    dbg::remove_listener(listener_);
    QDir::setCurrent(previous_);
  }
  QTemporaryDir dir_;
  QString previous_;
  int listener_ = 0;
  std::vector<std::string> warnings_;
};

// A relative name is looked up in the working directory, and an absolute path to the same file
// also loads. A missing file returns an empty result instead of throwing. It logs exactly one
// warning, whose text stays "not found chip_test.xml" even though the name asked for was
// other.xml.
TEST_F(SuiteLoading, NameIsJoinedToTheWorkingDirectoryAndAMissingFileOnlyWarns) {
  std::ofstream(dir_.filePath("suite.xml").toStdString()) << suite_xml(IO_CASE, "QV-E");
  std::ostringstream out;
  const auto suite = chip_test::load_chip_test_suite("suite.xml", &out);
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->platform(), "QV-E");
  EXPECT_EQ(out.str(), "QV-E\nevk\n");
  EXPECT_TRUE(chip_test::load_chip_test_suite(dir_.filePath("suite.xml").toStdString(), nullptr));

  EXPECT_FALSE(chip_test::load_chip_test_suite("other.xml", nullptr));
  EXPECT_EQ(warnings_, std::vector<std::string>{"not found chip_test.xml"});
}

// A directory with the suite's name exists but is not a readable file. The load throws with the
// joined absolute path and the system error text, and it logs no warning.
TEST_F(SuiteLoading, AFileThatCannotBeReadIsRefusedNotTakenForMissing) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("suite.xml"));
  try {
    chip_test::load_chip_test_suite("suite.xml", nullptr);
    ADD_FAILURE() << "loaded";
  } catch (const SuiteFileError& error) {
    EXPECT_EQ(error.what(), "chip test file " + dir_.filePath("suite.xml").toStdString() + ": cannot be read: Is a directory");
  }
  EXPECT_TRUE(warnings_.empty());
}

// A FIFO named as the suite file is refused at once, never waited on.
TEST_F(SuiteLoading, TrustAFifoIsRefusedNotWaitedOn) {
  // A FIFO blocks a reader in open until some writer appears. The load therefore runs on its own
  // thread, so a hang can be detected without stalling the test.
  const std::string fifo = dir_.filePath("suite.xml").toStdString();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [] {
    try {
      chip_test::load_chip_test_suite("suite.xml", nullptr);
    } catch (const SuiteFileError& error) {
      return std::string(error.what());
    }
    return std::string("loaded");
  });
  // If the load is still waiting after 5 seconds, a non-blocking write open releases it. That open
  // succeeds only while a reader holds the FIFO. The descriptor is closed only when the open
  // returned one.
  if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // releases a reader that waits
    ADD_FAILURE() << "the load waited on the FIFO";
    if (writer >= 0) ::close(writer);
  }
  // get() waits for the thread to finish either way. The expected outcome is a refusal naming the
  // path, reported as "not a plain file".
  EXPECT_EQ(loading.get(), "chip test file " + fifo + ": cannot be read: not a plain file");
}

// The child removes its own working directory, as when the program is started from a folder
// that another process deleted.
TEST_F(SuiteLoading, ARemovedWorkingDirectoryIsAnErrorNotAnAbort) {
  // EXPECT_EXIT runs the block in a child process, so removing the child's working directory
  // leaves the test process untouched. Exit code 2 means the setup itself failed, and 3 means a
  // load wrongly succeeded. Code 1, with both messages on stderr, means both names were refused.
  // Even the absolute /tmp name is refused because of the working directory. Each message quotes
  // the name as given, not joined to a path. The dots are escaped because the expected stderr is a
  // regular expression.
  const std::string gone = dir_.filePath("gone").toStdString();
  ASSERT_TRUE(QDir(dir_.path()).mkdir("gone"));
  EXPECT_EXIT(
      {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) std::_Exit(2);
        for (const std::string name : {"suite.xml", "/tmp/suite.xml"}) {
          try {
            chip_test::load_chip_test_suite(name, nullptr);
            std::_Exit(3);
          } catch (const SuiteFileError& error) {
            std::cerr << error.what() << "\n";
          }
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(1),
      "chip test file suite\\.xml: the working directory, where results are written, cannot be read: No such file or "
      "directory\n"
      "chip test file /tmp/suite\\.xml: the working directory, where results are written, cannot be read: No such file or "
      "directory\n");
}

// Only the three exact texts select a named family, and the match is case-sensitive. "qv-d", an
// unlisted platform and the empty text all fall back to VALLEN.
TEST(SuitePlatform, OnlyTheExactPlatformTextsSelectTheirFamily) {
  const std::pair<const char*, ChipFamily> cases[] = {{"QV-C", ChipFamily::MORVA_20}, {"QV-D", ChipFamily::TIBRO_1X},
                                                      {"QV-E", ChipFamily::LUNDRA},   {"qv-d", ChipFamily::VALLEN},
                                                      {"QV-A", ChipFamily::VALLEN},   {"", ChipFamily::VALLEN}};
  for (const auto& [platform, family] : cases) EXPECT_EQ(chip_test::chip_family_for_platform(platform), family) << platform;
}

}  // namespace
