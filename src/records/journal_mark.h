#pragma once
// Where the database's copy of a journal ends: the byte offset up to which every line is stored,
// and which journal that offset was taken in. The journal is known by a fingerprint of its first
// line (a cycle's record, unique to the minute it was written), which stays with the journal when
// it is copied back, unlike its inode; a journal moved aside, rotated, truncated or replaced no
// longer matches its mark and is sent from its start, which stores nothing twice.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace records {

struct JournalMark {
  uint64_t offset = 0;
  std::string first_line;  // fingerprint; empty in a mark written before journals were told apart

  // A mark that cannot be read is no mark: the journal is sent from its start.
  static JournalMark load(const std::filesystem::path& file);
  // Written whole then renamed: a kill leaves the old mark.
  void save(const std::filesystem::path& file) const;
  // The mark at `offset` in `journal` as it is now.
  static JournalMark taken_in(const std::filesystem::path& journal, uint64_t offset);
  // Why `journal` is not the journal this mark was taken in; nothing when it is.
  std::optional<std::string> mismatch(const std::filesystem::path& journal) const;
};

// The journal's complete lines from an offset on, one at a time, each with the offset just past
// it. A tail without its line feed is a line still being written (or torn by a kill), never one.
class JournalLines {
 public:
  JournalLines(const std::filesystem::path& journal, uint64_t from);
  bool opened() const { return opened_; }
  // The next complete line; nothing at the end or before a tail without its line feed.
  std::optional<std::string> next();
  uint64_t offset() const { return offset_; }  // just past the line last given
  // What follows the last complete line (a torn line), once next() gave nothing.
  const std::string& tail() const { return tail_; }

 private:
  std::ifstream in_;
  bool opened_ = false;
  uint64_t offset_;
  std::string tail_;
};

}  // namespace records
