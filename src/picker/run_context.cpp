/*
 * Resolves a run's relative paths against its work folder and takes the time from the context's
 * clock when one is set.
 */
#include "picker/run_context.hpp"

#include "util/file.hpp"
#include "util/time_util.hpp"

namespace picker {

std::filesystem::path RunContext::at(const std::string& path) const {
  if (work_dir.empty() || (!path.empty() && path[0] == '/')) return util::path_of(path);
  return work_dir / util::path_of(path);
}

double RunContext::now() const { return clock ? clock() : util::now_seconds(); }

}  // namespace picker
