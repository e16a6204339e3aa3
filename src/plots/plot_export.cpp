/*
 * Formats plot data as CSV and names the pair of files one export writes. It passes the whole-file
 * write and the write check to atomic_file, converting text between QString and std::string; an
 * empty optional means success.
 */
#include "plots/plot_export.h"

#include <QFileInfo>

#include "utility/atomic_file.h"

namespace plots {

namespace {

std::string csv_field(const std::string& text) {
  // A field is quoted only when it holds a comma, a quote or a line feed, and each quote is
  // doubled: a"b,c becomes "a""b,c".
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

ExportPaths export_paths(const QString& chosen) {
  const QFileInfo info(chosen);
  const QString suffix = info.suffix().toLower();
  // Only a png or csv ending, in any case, is cut off: "run.PNG" gives run.png and run.csv, while
  // "run.txt" gives run.txt.png.
  const QString base = (suffix == "png" || suffix == "csv") ? chosen.left(chosen.size() - suffix.size() - 1) : chosen;
  return {base + ".png", base + ".csv"};
}

QByteArray csv_text(const std::vector<CsvRow>& rows) {
  std::string text;
  for (const CsvRow& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + csv_field(row[i]);
    text += '\n';
  }
  return QByteArray::fromStdString(text);
}

std::optional<QString> write_whole_file(const QString& path, const QByteArray& bytes) {
  const auto failure = atomic_file::write_file_whole(path.toStdString(), bytes.toStdString());
  if (!failure) return std::nullopt;
  return QString::fromStdString(*failure);
}

std::optional<QString> write_problem(const QString& path) {
  const auto problem = atomic_file::write_problem(path.toStdString());
  if (!problem) return std::nullopt;
  return QString::fromStdString(*problem);
}

}  // namespace plots
