#pragma once
// `sondel --dashboard [--records URL] [--listen HOST:PORT]`: serves the line dashboard until
// interrupted. The exit status.
#include <string>
#include <vector>

namespace dashboard {

int dashboard_command(const std::vector<std::string>& words);

}  // namespace dashboard
