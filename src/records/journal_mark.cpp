/*
 * Takes, saves, loads and checks the mark that says how far a journal is stored, and reads the
 * journal's complete lines from an offset. Both taken_in and mismatch read the first line through
 * JournalLines.
 */
#include "records/journal_mark.h"

#include <QCryptographicHash>

namespace records {

namespace {

// The first 16 hex digits of the SHA-256 of the line, taken without its line feed.
std::string fingerprint(const std::string& line) {
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(line), QCryptographicHash::Sha256);
  return hash.toHex().left(16).toStdString();
}

// The journal's first complete line; nothing when it has none yet.
std::optional<std::string> first_line_of(const std::filesystem::path& journal) {
  JournalLines lines(journal, 0);
  return lines.next();
}

}  // namespace

JournalMark JournalMark::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  JournalMark mark;
  // A file without a readable offset gives a default mark at offset 0; a missing second word
  // leaves the fingerprint empty.
  if (!(in >> mark.offset)) return {};
  in >> mark.first_line;
  return mark;
}

void JournalMark::save(const std::filesystem::path& file) const {
  const std::filesystem::path temporary = file.string() + ".new";
  std::ofstream(temporary, std::ios::trunc) << offset << " " << first_line << "\n";
  std::error_code ignored;
  std::filesystem::rename(temporary, file, ignored);
}

JournalMark JournalMark::taken_in(const std::filesystem::path& journal, uint64_t offset) {
  // Offset 0 carries no fingerprint, and a journal with no complete line gets the fingerprint of
  // an empty line.
  return {offset, offset ? fingerprint(first_line_of(journal).value_or("")) : std::string()};
}

std::optional<std::string> JournalMark::mismatch(const std::filesystem::path& journal) const {
  if (offset == 0) return std::nullopt;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(journal, error);
  if (error) return "it is gone";
  if (size < offset) return "it is shorter than the mark: truncated or replaced";
  // An empty fingerprint skips this check, so only the size and the line end are tested.
  if (!first_line.empty()) {
    const auto first = first_line_of(journal);
    if (!first || fingerprint(*first) != first_line) return "it begins with another record: moved aside, rotated or replaced";
  }
  // A mark always ends a line; one that does not was taken in another file.
  std::ifstream in(journal, std::ios::binary);
  char before = 0;
  // The offset is at least 1 here; a mark at 120, for example, needs byte 119 to be a line feed.
  if (!in.seekg(std::streamoff(offset - 1)) || !in.get(before) || before != '\n') return "no line ends at the mark";
  return std::nullopt;
}

JournalLines::JournalLines(const std::filesystem::path& journal, uint64_t from) : in_(journal, std::ios::binary), offset_(from) {
  opened_ = bool(in_) && bool(in_.seekg(std::streamoff(from)));
}

std::optional<std::string> JournalLines::next() {
  if (!opened_) return std::nullopt;
  std::string line;
  if (!std::getline(in_, line)) return std::nullopt;
  // getline stopped at the end of the file rather than at a line feed, so this text is a torn tail
  // and is not returned.
  if (in_.eof()) {
    tail_ = std::move(line);
    opened_ = false;
    return std::nullopt;
  }
  // Adds one for the line feed that getline strips: "abc\n" read from offset 0 leaves the offset
  // at 4.
  offset_ += line.size() + 1;
  return line;
}

}  // namespace records
