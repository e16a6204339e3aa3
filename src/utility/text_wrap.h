#pragma once
// Wrapping of help texts for an 80-column terminal.
#include <string>
#include <vector>

// Blank runs folded to one blank, then wrapped at blanks; a word wider than the line is cut.
std::vector<std::string> wrap_text(const std::string& text, size_t width);
