#pragma once
// Saving what a plot window shows: the file names of one export, the CSV text, and a write
// that leaves either the whole new file or the old one, never a part.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace plots {

struct ExportPaths {
  QString png;
  QString csv;
};
// The PNG and CSV beside each other, from the name the user chose (with or without an ending).
ExportPaths export_paths(const QString& chosen);

using CsvRow = std::vector<std::string>;
// Comma-separated lines ending in a line feed; a field holding a comma or a quote is quoted.
QByteArray csv_text(const std::vector<CsvRow>& rows);

// Writes a temporary file beside `path` and renames it over `path`. The reason on failure.
std::optional<QString> write_whole_file(const QString& path, const QByteArray& bytes);
// Why `path` cannot be written (a device, a FIFO, a folder without the right to write), found
// before anything is written.
std::optional<QString> write_problem(const QString& path);

}  // namespace plots
