#pragma once
// The standard look of the tabs' captions, entries, lists, sliders, buttons and status lines,
// and the report of a value that fails its entry's check.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QStringList>

#include "guitk/widgets/checked_entry.h"
#include "guitk/widgets/hover_button.h"
#include "guitk/widgets/text_var.h"

namespace guitk {

inline constexpr int STANDARD_PAD = 3;
inline constexpr int STANDARD_WIDTH_CHARS = 16;
inline constexpr int SLIDER_LENGTH = 80;

// The grid of a tab: three columns growing 1 : 2 : 2, rows packed at the top.
QGridLayout* _setup_tab_layout(QWidget* tab);
QLabel* _create_standard_label(QGridLayout* grid, const QString& text, int row);
CheckedEntry* _create_standard_entry(QGridLayout* grid, const QString& text, CheckedEntry::Check check, int row);

inline constexpr int CAPTION_POINT_SIZE = 10;
inline constexpr int STATUS_POINT_SIZE = 9;
// A sunken caption; `width_chars` 0 leaves the width to the text, `point_size` 0 keeps the
// toolkit's font.
QLabel* create_caption(QWidget* parent, const QString& text, int width_chars, int point_size = CAPTION_POINT_SIZE);
// The same on another background colour.
QLabel* create_coloured_caption(QWidget* parent, const QString& text, const char* colour, int width_chars,
                                int point_size);
CheckedEntry* create_entry(QWidget* parent, const QString& text, int width_chars = STANDARD_WIDTH_CHARS);
HoverButton* create_action_button(QWidget* parent, const QString& text);
QLabel* create_status_line(QWidget* parent, TextVar& text);
// Read-only drop-down list, skipped by keyboard traversal. Its width is set in characters, not
// by its entries, so a long port description cannot widen the window.
QComboBox* create_list(QWidget* parent, const QStringList& entries, int width_chars = STANDARD_WIDTH_CHARS);
QSlider* create_slider(QWidget* parent, int minimum, int maximum);
QCheckBox* create_check_button(QWidget* parent, const QString& text);
// Drops the grid's rows to the top so the tab looks the same at any window height, and names
// its inputs by their captions.
void finish_tab_layout(QGridLayout* grid);
// Screen readers (and window tests) find an input by its caption: every entry, slider and list
// of the grid is named by the nearest caption to its left in its row, and described by the
// row's button where it has one.
void name_inputs_by_caption(QGridLayout* grid);
void name_by_caption(QWidget* input, QLabel* caption);

// The standard line of a value out of range.
void input_parameter_invalid();

}  // namespace guitk
