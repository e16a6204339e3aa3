#pragma once
// The per-device result file "dut_{serial}_test_res.txt": nine rows of key and result in
// comma-separated form, named after the ATE tag or the stored serial number.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip_test/chip_test_results.h"
#include "chip_test/serial_number.h"

namespace chip_test {

// One field in the common comma-separated form: quoted only when it holds a comma, a double
// quote or a line break, with inner quotes doubled.
std::string csv_field(const std::string& text);
// The file's whole content: nine rows, each ending with CR LF.
std::string result_log_text(const std::string& serial, const ChipTestResults& results);

// Which serial number a saved result file took, and where it came from.
struct SavedLog {
  std::string serial;
  bool from_file = false;  // the serial number file (or its default), not the ATE tag
};

class ResultLog {
 public:
  explicit ResultLog(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Chooses the serial number and writes the result file whole (synced with its folder). A number
  // from the serial number file (or its default) is first advanced in that file, so the next
  // device gets its own file even if the program dies half-way. Nothing on success; else the
  // problem, also written as an ERROR line.
  std::optional<std::string> save_chip_test_log(const ChipTestResults& results, SavedLog* saved = nullptr) const;

  // What keeps a device without an ATE tag from getting its serial number, found before its
  // cycle runs: the serial number file as read_serial_number judges it.
  std::optional<std::string> serial_problem() const { return read_serial_number(dir_).error; }

  // The temporaries that writes killed half-way left in the folder, removed (WARN lines).
  std::vector<std::string> remove_stray_temporaries() const;

  static std::string file_name(const std::string& serial) { return result_file_name(serial); }

  // Called once the result file is in place, for tests that end the program there.
  void set_after_result_file(std::function<void()> hook) { after_result_file_ = std::move(hook); }

 private:
  std::filesystem::path dir_;
  std::function<void()> after_result_file_;
};

}  // namespace chip_test
