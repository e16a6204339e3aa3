#pragma once
// The dashboard's one page: it reads the JSON endpoints and redraws its figures every few
// seconds without reloading. Everything it loads comes from this program.
#include <string>

namespace dashboard {
extern const char* const DASHBOARD_PAGE;
// The Content-Security-Policy of every answer: scripts only from this program (the chart
// library) and the page's own inline script, named by its hash; nothing loaded from elsewhere,
// and the page never framed.
std::string dashboard_content_policy();
}
