#pragma once
// The chart library (dygraphs, from Debian's libjs-dygraphs), embedded into
// the program when it is built.

#include <string_view>

namespace trend_report {

/// The library's minified script.
std::string_view chart_library_js();

/// The library's style sheet.
std::string_view chart_library_css();

}  // namespace trend_report
