/*
 * Packs whitespace-separated words greedily into lines of at most width characters, one blank
 * apart; a longer word is cut into width-long lines and its remainder packed on.
 */
#include "utility/text_wrap.h"

#include <sstream>

std::vector<std::string> wrap_text(const std::string& text, size_t width) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  std::string word, line;
  while (in >> word) {
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(line), line.clear();
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}
