#pragma once
// The dashboard's one page: it reads the JSON endpoints and redraws its figures every few
// seconds without reloading. Everything it loads comes from this program.
namespace dashboard {
extern const char* const DASHBOARD_PAGE;
}
