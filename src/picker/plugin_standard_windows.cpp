// The standard Windows CSV and JSON scripts done by the picker. Not built
// yet: every call runs its script.

#include "picker/plugin_standard.hpp"

namespace picker {

bool windows_standard_appends_built() { return false; }

Appended windows_standard_csvhdr(const PluginEnv&, const std::string&, std::string_view) {
  return Appended::run_script;
}

Appended windows_standard_csvdata(const PluginEnv&, const std::string&, std::string_view) {
  return Appended::run_script;
}

Appended windows_standard_json(const PluginEnv&, const std::string&, std::string_view) { return Appended::run_script; }

}  // namespace picker
