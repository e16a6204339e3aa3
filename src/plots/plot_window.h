#pragma once
// A top-level window holding one plot, with a button and Ctrl+S that save a PNG of the plot and
// a CSV of its points. A save that fails is reported in the window itself.
#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QCustomPlot;

namespace plots {

struct ExportPaths;
// Writes the plot's PNG and the CSV text to `paths`, each whole or not at all; the reason when
// one could not be written.
std::optional<QString> write_plot_files(QCustomPlot* plot, const QByteArray& csv, const ExportPaths& paths);

class PlotWindow : public QWidget {
 public:
  // `owner` only ties the window's life to the main window; it is a window of its own.
  explicit PlotWindow(QWidget* owner);

  // Saves the PNG and the CSV named after `chosen`; true when both were written.
  bool save_to(const QString& chosen);
  // Asks for a file name (a file dialog unless replaced) and saves there.
  void save_dialog();

  QCustomPlot* plot = nullptr;
  QPushButton* btn_save = nullptr;
  QLabel* save_status = nullptr;
  std::function<QByteArray()> csv;           // the plot's points as CSV text
  std::function<QString()> choose_path;      // empty text: the user cancelled
  std::function<void()> on_close;            // the user closed the window

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace plots
