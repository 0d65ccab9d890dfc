/*
 * Unwinds a nested exception from the outside in, collecting the text of each Step until a failure
 * that is no Step supplies the message and type.
 */
#include "picker/failure_report.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace picker {

void write_failure_report(std::ostream& err, const std::exception_ptr& failure) {
  std::vector<std::string> steps;
  // These defaults are printed when the innermost failure does not derive from std::exception.
  std::string message = "unknown failure", type = "unknown";
  std::exception_ptr current = failure;
  while (current) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(current);
    } catch (const Step& step) {
      steps.push_back(step.what());
      try {
        std::rethrow_if_nested(step);
      } catch (...) {
        next = std::current_exception();
      }
    } catch (const std::exception& e) {
      message = e.what();
      int rc = 0;
      // __cxa_demangle returns malloc memory, hence std::free; if it fails, the mangled name is
      // printed.
      std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &rc),
                                                  std::free);
      type = rc == 0 && name ? name.get() : typeid(e).name();
    } catch (...) {
    }
    // Null unless a Step carried a nested failure, so the loop ends here otherwise.
    current = next;
  }
  err << "Uncaught exception: " << message << "\n";
  err << "Trace (outermost step first):\n";
  for (const std::string& step : steps) err << "  in " << step << "\n";
  err << "  raised " << type << "\n";
  err.flush();
}

}  // namespace picker
