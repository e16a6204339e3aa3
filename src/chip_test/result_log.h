#pragma once
// The per-device result file "dut_{serial}_test_res.txt": nine rows of key and result in
// comma-separated form, named after the ATE tag or the stored serial number.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chip_test/chip_test_results.h"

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

  // Chooses the serial number, writes the result file whole and, when the number came from the
  // serial number file (or its default), advances that file so the next device gets its own
  // file. Nothing on success; else the problem, also written as an ERROR line.
  std::optional<std::string> save_chip_test_log(const ChipTestResults& results, SavedLog* saved = nullptr) const;

  // The temporaries that writes killed half-way left in the folder, removed (WARN lines).
  std::vector<std::string> remove_stray_temporaries() const;

  static std::string file_name(const std::string& serial) { return "dut_" + serial + "_test_res.txt"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace chip_test
