// Writes the manual pages of sondel and sondel-chipsim into the folder given, from the same
// tables as their --help, at build time.
#include <fstream>
#include <iostream>
#include <string>

#include "chipsim/chipsim_options.h"
#include "sondel/option_table.h"
#include "ui_res/version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sondel-man-pages FOLDER\n";
    return 2;
  }
  for (const ProgramDoc* doc : {&sondel_cli::sondel_doc(), &chipsim::chipsim_doc()}) {
    const std::string path = std::string(argv[1]) + "/" + doc->name + ".1";
    std::ofstream out(path);
    out << render_man_page(*doc, TOOL_VERSION);
    if (!out.flush()) {
      std::cerr << "sondel-man-pages: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
