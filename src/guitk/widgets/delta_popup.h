#pragma once
// The calibration's pop-up: one entry for the frequency error the operator reads off the
// equipment, and "Exit". Whatever the entry holds when the window closes is the answer. With
// the virtual chip as the port it also shows what a meter on that chip reads now.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "guitk/widgets/checked_entry.h"

namespace guitk {

class DeltaPopup : public QWidget {
 public:
  static constexpr int WIDTH = 460;   // the main window's width less 90
  static constexpr int HEIGHT = 300;  // its height less 200

  // `run` is the step's bit, or 255 for the final checks. `meter_hz` only with the virtual chip.
  DeltaPopup(QWidget* main_window, int run, std::optional<int64_t> meter_hz);

  static QString title_for(int run);
  // Shows why the last answer was refused.
  void show_problem(const QString& text);
  void on_closing();
  // Called as the window closes with what the entry holds then: the answer.
  std::function<void(const QString&)> on_answer;

  CheckedEntry* delta_freq_entry = nullptr;
  QPushButton* btn_exit = nullptr;
  QLabel* meter_label = nullptr;   // absent with a real port
  QLabel* problem_label = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool closing_by_exit_ = false;
};

}  // namespace guitk
