/*
 * Provides the plot window and its save path. The button and Ctrl+S call save_dialog, which asks
 * choose_path for a name; save_to turns that name into a PNG and CSV pair and calls
 * write_plot_files. That function checks both paths before writing either, then writes the
 * rendered PNG and the owner's CSV, each through an atomic write, and logs any failure as a
 * warning. The window's status label shows the result: what was saved, or why nothing was.
 */
#include "plots/plot_window.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QFileDialog>
#include <QShortcut>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "plots/plot_export.h"
#include "utility/dbg_print.h"

namespace plots {

namespace {

constexpr int PLOT_WIDTH = 640;
constexpr int PLOT_HEIGHT = 480;

// Rendered into memory so the image can go through the same whole-file write as the CSV.
QByteArray png_of(QCustomPlot* plot) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  plot->toPixmap().save(&buffer, "PNG");
  return bytes;
}

}  // namespace

std::optional<QString> write_plot_files(QCustomPlot* plot, const QByteArray& csv, const ExportPaths& paths) {
  const auto failed = [](const QString& failure) {
    const QString text = "Could not save the plot: " + failure;
    dbg_print(DbgLevel::WARN, text.toStdString());
    return text;
  };
  // Neither file is written when either path cannot be.
  for (const QString* path : {&paths.png, &paths.csv})
    if (const auto problem = write_problem(*path)) return failed(*problem);
  const struct {
    const QString& path;
    QByteArray bytes;
  } files[] = {{paths.png, png_of(plot)}, {paths.csv, csv}};
  // A CSV failure after the PNG has been written leaves the new PNG in place.
  for (const auto& file : files)
    if (const auto failure = write_whole_file(file.path, file.bytes)) return failed(*failure);
  return std::nullopt;
}

PlotWindow::PlotWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  // The window deletes itself once closed, so holders keep it through a guarded pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(PLOT_WIDTH, PLOT_HEIGHT);
  auto* layout = new QVBoxLayout(this);
  plot = new QCustomPlot(this);
  layout->addWidget(plot, 1);
  auto* bar = new QHBoxLayout;
  btn_save = new QPushButton("Save PNG + CSV (Ctrl+S)", this);
  save_status = new QLabel(this);
  bar->addWidget(btn_save);
  bar->addWidget(save_status, 1);
  layout->addLayout(bar);
  connect(btn_save, &QPushButton::clicked, this, &PlotWindow::save_dialog);
  auto* shortcut = new QShortcut(QKeySequence::Save, this);
  connect(shortcut, &QShortcut::activated, this, &PlotWindow::save_dialog);
  choose_path = [this] {
    return QFileDialog::getSaveFileName(this, "Save plot", QString(), "PNG image and CSV points (*.png)");
  };
}

void PlotWindow::save_dialog() {
  const QString chosen = choose_path ? choose_path() : QString();
  if (!chosen.isEmpty()) save_to(chosen);
}

bool PlotWindow::save_to(const QString& chosen) {
  const ExportPaths paths = export_paths(chosen);
  // Without a csv callback, an empty CSV file is still written.
  if (const auto failure = write_plot_files(plot, csv ? csv() : QByteArray(), paths)) {
    save_status->setText(*failure);
    return false;
  }
  save_status->setText("Saved " + paths.png + " and " + paths.csv);
  return true;
}

void PlotWindow::closeEvent(QCloseEvent* event) {
  if (on_close) on_close();
  event->accept();
}

}  // namespace plots
