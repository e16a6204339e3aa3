#pragma once
// Writing a file whole or not at all: a temporary file in the same folder, renamed over the old
// one only when every byte is on disk, so a failure or a kill leaves the old file or the new.
#include <filesystem>
#include <optional>
#include <string>

namespace chip_test {

// Nothing on success, else what went wrong.
std::optional<std::string> write_file_whole(const std::filesystem::path& path, const std::string& content);

}  // namespace chip_test
