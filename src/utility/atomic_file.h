#pragma once
// Writing a file whole or not at all: a temporary file in the same folder, renamed over the old
// one only when every byte is on disk, so a failure, a kill or a power cut leaves the old file or
// the new. A symbolic link is written through: its target gets the content (a counter shared by
// link stays shared).
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace atomic_file {

// Nothing on success, else what went wrong. A path that names (itself or by link) anything but a
// regular file is refused untouched: a rename would put a plain file in place of a device or FIFO. The temporary's name is short and does not depend
// on the file's, so every name the folder allows can be written.
std::optional<std::string> write_file_whole(const std::filesystem::path& path, const std::string& content);

// The file a write to `path` replaces: itself, or the target of the link it is; a message for a
// link to nothing.
std::variant<std::filesystem::path, std::string> write_target(const std::filesystem::path& path);

// Why `path`, followed through links, is no file a write may replace: "it is a FIFO, not a regular
// file"; nothing for a regular file or for nothing yet. Readers use it too: a FIFO would hold them.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);

// Why `path` cannot be written, found before any work: what `not_a_regular_file` refuses, a link to
// nothing, a folder where no temporary can be made. Leaves nothing behind.
std::optional<std::string> write_problem(const std::filesystem::path& path);

// The system's text for `error`, a full disk named as people name it: "disk full (No space left
// on device)".
std::string error_text(int error);

// Removes the temporaries that a killed write left in `dir` (only names of our own pattern, and
// none of a program still running or still writing it); the names removed.
std::vector<std::string> remove_stray_temporaries(const std::filesystem::path& dir);

}  // namespace atomic_file
