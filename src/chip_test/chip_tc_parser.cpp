/*
 * Loads a chip test suite from an XML file or from text and refuses any file that is not a plain
 * file. From the suite it reads the platform and board names, every test_case with its
 * description, and the parameters of the IO, memory, MCU and power cases. Every problem throws
 * SuiteFileError naming the file and, where known, the line. parse runs the input check, pugixml,
 * the document element, the names, the cases and the parameters, in that order. suite_warnings
 * then reports values that parse accepted but the tests cannot use, without throwing.
 */
#include "chip_test/chip_tc_parser.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <ostream>
#include <unordered_map>

#include "chip_test/text_excerpt.h"
#include "chip_test/xml_input_check.h"
#include "ui_res/number_text.h"

namespace chip_test {

namespace {

// Blank-only texts are kept: " true" and " " are texts of their own, not missing ones.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata;
// The case names that is_known_case accepts. A case outside this list is still recorded but draws
// a warning.
constexpr const char* KNOWN_CASES[] = {CASE_MEMORY_TEST, CASE_IO_TEST, CASE_MCU_TEST, CASE_POWER_TEST,
                                       CASE_GET_ATE_TAG};
// A memory item whose text names none of these areas draws a warning.
constexpr const char* KNOWN_AREAS[] = {AREA_SRAM, AREA_RRAM, AREA_FLASH};
constexpr int64_t MAX_CHANNEL = 39;
constexpr int64_t MAX_BYTE = 0xFF;
constexpr int64_t MAX_U16 = 0xFFFF;

// All of an element's own text, also where a comment or a CDATA section splits it.
std::string whole_text(pugi::xml_node element) {
  // Only the element's direct text children count, not the text of nested elements.
  std::string text;
  for (pugi::xml_node child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Where a node starts in the file, for a message.
std::string line_of(std::string_view xml, pugi::xml_node node) {
  // offset_debug is negative when pugixml does not know the position, and the message then has no
  // line.
  return node.offset_debug() < 0 ? std::string() : at_line(xml, static_cast<size_t>(node.offset_debug()));
}

// A problem of the file, with the line of the node it is about.
[[noreturn]] void refuse(const std::string& source, std::string_view xml, pugi::xml_node node, const std::string& problem) {
  throw SuiteFileError("chip test file " + source + ": " + problem + line_of(xml, node));
}

// Reads the parameters of one test case element; every problem names the file, case, element
// and line.
class CaseReader {
 public:
  CaseReader(const std::string& source, std::string_view xml, pugi::xml_node test_case)
      : source_(source), xml_(xml), case_(test_case), name_(test_case.attribute("name").value()) {}

  [[noreturn]] void fail(const std::string& problem, pugi::xml_node where = {}) const {
    // Without a node, the message points at the test case element itself.
    refuse(source_, xml_, where ? where : case_, "test case " + excerpt(name_) + ": " + problem);
  }

  pugi::xml_node element(const char* tag) const {
    // Only the first child with that tag is read; any later duplicates are ignored.
    pugi::xml_node node = case_.child(tag);
    if (!node) fail("missing <" + std::string(tag) + ">");
    return node;
  }

  std::string text_of(pugi::xml_node node) const {
    std::string text = whole_text(node);
    // Because blank-only text is kept, " " counts as text here; it fails later as a number, not as
    // missing.
    if (text.empty()) fail("<" + std::string(node.name()) + "> has no text", node);
    return text;
  }
  std::string text(const char* tag) const { return text_of(element(tag)); }

  int64_t number_of(pugi::xml_node node, bool hex) const {
    const std::string value = text_of(node);
    const NumberReading number = read_whole_number(value, hex ? 16 : 10);
    const std::string base = hex ? "hexadecimal" : "decimal";
    const std::string shown = "<" + std::string(node.name()) + "> " + excerpt(value);
    // Overflow is checked first, so a number too long for 64 bits gets its own message rather than
    // "not a number".
    if (number.beyond_64_bits) fail(shown + " is a " + base + " number beyond 64 bits", node);
    if (!number.value) fail(shown + " is not a " + base + " number", node);
    return *number.value;
  }
  int64_t decimal(const char* tag) const { return number_of(element(tag), false); }
  int64_t hex(const char* tag) const { return number_of(element(tag), true); }
  // Only "true" in any letter case is true; blanks around it make it false.
  bool flag(const char* tag) const { return lower(text(tag)) == "true"; }

 private:
  // Only a reference to the source name is kept, so the reader must not outlive that string; the
  // case name is copied.
  const std::string& source_;
  std::string_view xml_;
  pugi::xml_node case_;
  std::string name_;
};

// Every test_case below the document element, in document order.
std::vector<pugi::xml_node> test_case_elements(pugi::xml_node root) {
  struct Collector : pugi::xml_tree_walker {
    std::vector<pugi::xml_node> found;
    bool for_each(pugi::xml_node& node) override {
      // The walk visits every descendant in document order, so a test_case at any depth is found,
      // even one inside another test_case. Returning true keeps the walk going.
      if (node.type() == pugi::node_element && std::string_view(node.name()) == "test_case") found.push_back(node);
      return true;
    }
  } collector;
  root.traverse(collector);
  return collector.found;
}

std::string required_name(const std::string& source, std::string_view xml, pugi::xml_node root, const char* tag) {
  // Only a direct child of the document element counts, and an empty name attribute is accepted.
  pugi::xml_node node = root.child(tag);
  if (!node) refuse(source, xml, root, "missing <" + std::string(tag) + "> under <" + root.name() + ">");
  pugi::xml_attribute name = node.attribute("name");
  if (!name) refuse(source, xml, node, "<" + std::string(tag) + "> has no name");
  return name.value();
}

// Opened without blocking and read only when it is a plain file: a FIFO would hold the start
// until someone writes to it.
std::string read_file(const std::string& path) {
  // With O_NONBLOCK, open returns at once on a FIFO, which then fails the plain-file check and is
  // never read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const auto refused = [&](const std::string& why) { return SuiteFileError("chip test file " + path + ": " + why); };
  if (fd < 0) throw refused(std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw refused(std::string("cannot be read: ") + (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a plain file"));
  }
  std::string text;
  char buffer[1 << 16];
  ssize_t count;
  // A read interrupted by a signal is retried; the loop ends at end of file or on any other error.
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
    if (count > 0) text.append(buffer, static_cast<size_t>(count));
  const int error = count < 0 ? errno : 0;
  ::close(fd);
  if (error) throw refused(std::string("cannot be read: ") + std::strerror(error));
  return text;
}

void write_line(std::ostream* out, const std::string& text) {
  if (out) *out << text << std::endl;  // flushed: scripts read it line by line
}

}  // namespace

bool is_known_case(const std::string& name) {
  return std::any_of(std::begin(KNOWN_CASES), std::end(KNOWN_CASES), [&](const char* known) { return name == known; });
}

TestSuiteParser::TestSuiteParser(const std::string& xml_file, std::ostream* out) : source_(xml_file) {
  // The whole file is read before parsing, so the line numbers in messages refer to that same
  // text.
  parse(read_file(xml_file), out);
}

// source is used only in messages; no file is read.
TestSuiteParser TestSuiteParser::from_text(const std::string& xml_text, const std::string& source, std::ostream* out) {
  TestSuiteParser suite;
  suite.source_ = source;
  suite.parse(xml_text, out);
  return suite;
}

bool TestSuiteParser::has_case(const std::string& name) const {
  return std::any_of(test_cases_.begin(), test_cases_.end(), [&](const TestCase& c) { return c.name == name; });
}

void TestSuiteParser::parse(const std::string& xml_text, std::ostream* out) {
  // The input check runs before pugixml sees the text, and its problem is reported with the file
  // name but no line.
  if (const std::optional<std::string> problem = xml_input_problem(xml_text))
    throw SuiteFileError("chip test file " + source_ + ": " + *problem);
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(xml_text.data(), xml_text.size(), PARSE_OPTIONS, pugi::encoding_utf8);
  if (!result)
    throw SuiteFileError("chip test file " + source_ + ": not well-formed XML: " + result.description() +
                         at_line(xml_text, static_cast<size_t>(result.offset)));
  pugi::xml_node root;
  // Only element children are counted: comments beside the document element are allowed, but a
  // second element is refused.
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_element) {
      if (root) refuse(source_, xml_text, node, "not well-formed XML: more than one document element");
      root = node;
    }
  }
  if (!root)
    throw SuiteFileError("chip test file " + source_ + ": not well-formed XML: no document element" +
                         at_line(xml_text, xml_text.size()));

  platform_ = required_name(source_, xml_text, root, "PLATFORM");
  // Each name is printed as soon as it is read, so a missing BOARD throws after PLATFORM has
  // already been printed.
  write_line(out, platform_);
  board_ = required_name(source_, xml_text, root, "BOARD");
  write_line(out, board_);

  const std::vector<pugi::xml_node> cases = test_case_elements(root);
  std::unordered_map<std::string, size_t> place_of_name;
  for (pugi::xml_node element : cases) {
    // A name attribute that is present but empty passes this check.
    if (!element.attribute("name")) refuse(source_, xml_text, element, "<test_case> has no name");
    const pugi::xml_node description = element.child("description");
    if (!description) CaseReader(source_, xml_text, element).fail("missing <description>");
    TestCase record{element.attribute("name").value(), whole_text(description)};
    // A repeated name replaces the earlier record in the earlier place. Cases A, B, A give two
    // records: A with the second A's description, then B.
    const auto [place, first] = place_of_name.try_emplace(record.name, test_cases_.size());
    if (first) test_cases_.push_back(std::move(record));
    else test_cases_[place->second] = std::move(record);
  }

  // Parameters come from the first case of each name.
  auto first_case = [&](const char* name) -> std::optional<CaseReader> {
    // The search runs in document order, so with a repeated name the parameters come from the
    // first case while the description comes from the last.
    for (pugi::xml_node element : cases)
      if (std::string_view(element.attribute("name").value()) == name) return CaseReader(source_, xml_text, element);
    return std::nullopt;
  };
  // When a case is absent from the file, its members keep their defaults.
  if (auto reader = first_case(CASE_IO_TEST)) {
    // Each pin element must hold hexadecimal text; an empty pin_pairs gives an empty list.
    for (pugi::xml_node pin : reader->element("pin_pairs").children("pin")) pin_list_.push_back(reader->number_of(pin, true));
    reset_after_gpio_ = reader->flag("reset_after_gpio");
    delay_after_reset_ = reader->decimal("delay_after_reset");
  }
  if (auto reader = first_case(CASE_MEMORY_TEST)) {
    // An item without text matches no area, but keeps its place.
    for (pugi::xml_node item : reader->element("enable_items").children("item")) enable_mt_cases_.push_back(whole_text(item));
  }
  if (auto reader = first_case(CASE_MCU_TEST)) {
    // The clock and iterations are read as hexadecimal, the score limits as decimal.
    mcu_clock_mhz_ = reader->hex("cpu_clock_mhz");
    mcu_iterations_ = reader->hex("iterations");
    mcu_score_upper_ = reader->decimal("score_thrd_upper");
    mcu_score_lower_ = reader->decimal("score_thrd_lower");
  }
  if (auto reader = first_case(CASE_POWER_TEST)) {
    tx_channel_ = reader->decimal("tx_channel");
    tx_pwr_idx_ = reader->decimal("tx_pwr_idx");
    tx_infinite_ = reader->flag("tx_infinite");
    rx_channel_ = reader->decimal("rx_channel");
  }
}

std::vector<std::string> suite_warnings(const TestSuiteParser& suite) {
  std::vector<std::string> warnings;
  // Only collects messages, in the order of the checks; nothing here throws.
  auto check = [&warnings](bool bad, const std::string& text) {
    if (bad) warnings.push_back(text);
  };
  for (const TestCase& test_case : suite.get_test_cases())
    check(!is_known_case(test_case.name), "test case '" + test_case.name + "' is not known: listed, no row, nothing runs");
  // Each block runs only when its case is in the file; without the case the values are only
  // defaults.
  if (suite.has_case(CASE_IO_TEST)) {
    const auto& pins = suite.get_pin_list();
    // Example: five pins draw this warning, and a pin of 256 draws another below, since each pin
    // must fit a byte.
    check(pins.size() % 2 != 0, "IO Test: odd number of pins (" + std::to_string(pins.size()) +
                                    "); the GPIO self test takes them two by two");
    for (int64_t pin : pins) check(pin < 0 || pin > MAX_BYTE, "IO Test: pin " + std::to_string(pin) + " does not fit a byte");
    check(suite.get_delay_after_reset() < 0, "IO Test: negative delay_after_reset");
  }
  if (suite.has_case(CASE_MEMORY_TEST))
    for (const std::string& item : suite.get_enable_mt_cases())
      check(std::none_of(std::begin(KNOWN_AREAS), std::end(KNOWN_AREAS), [&](const char* a) { return item == a; }),
            "Memory Test: item '" + item + "' matches no memory area");
  if (suite.has_case(CASE_MCU_TEST)) {
    check(suite.get_mcu_clock_mhz() < 0 || suite.get_mcu_clock_mhz() > MAX_BYTE, "MCU Test: cpu_clock_mhz does not fit a byte");
    check(suite.get_mcu_iterations() < 0 || suite.get_mcu_iterations() > MAX_U16, "MCU Test: iterations do not fit 16 bits");
    // Equal limits pass; only a lower limit above the upper one is reported.
    check(suite.get_mcu_score_lower() > suite.get_mcu_score_upper(), "MCU Test: score_thrd_lower is above score_thrd_upper");
  }
  if (suite.has_case(CASE_POWER_TEST)) {
    // Example: a tx_channel of 40 is reported as outside the channels 0 to 39.
    for (auto [name, channel] : {std::pair{"tx_channel", suite.get_tx_channel()}, std::pair{"rx_channel", suite.get_rx_channel()}})
      check(channel < 0 || channel > MAX_CHANNEL, std::string("Power/RF Test: ") + name + " " + std::to_string(channel) +
                                                    " is outside the channels 0 to 39");
  }
  return warnings;
}

}  // namespace chip_test
