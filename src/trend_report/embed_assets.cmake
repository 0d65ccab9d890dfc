# Writes OUT: a C++ source that holds the chart library's script (JS) and
# style sheet (CSS) as byte arrays, so that every page carries them. Their
# source-map comments go, since a page opened from a file has no maps beside
# it; a text that would end the page's script or style element stops the
# build.

function(embed var path end_tag)
  file(READ "${path}" text)
  string(REGEX REPLACE "\n?(//|/\\*)# sourceMappingURL=[^\n]*" "" text "${text}")
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "${end_tag}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${path} holds ${end_tag} and cannot be embedded in a page")
  endif()
  file(WRITE "${OUT}.tmp" "${text}")
  file(READ "${OUT}.tmp" hex HEX)
  file(REMOVE "${OUT}.tmp")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x..',){32})" "\\1\n" bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

embed(js_bytes "${JS}" "</script")
embed(css_bytes "${CSS}" "</style")

file(WRITE "${OUT}.new"
"// Generated at build time from the chart library's files; do not edit.
#include \"trend_report/page_assets.hpp\"

namespace trend_report {

namespace {
const char CHART_JS[] = {
${js_bytes}};
const char CHART_CSS[] = {
${css_bytes}};
}  // namespace

std::string_view chart_library_js() { return {CHART_JS, sizeof CHART_JS}; }
std::string_view chart_library_css() { return {CHART_CSS, sizeof CHART_CSS}; }

}  // namespace trend_report
")
file(RENAME "${OUT}.new" "${OUT}")
