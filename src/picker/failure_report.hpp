#pragma once
// The steps of a picker run and the report of the failure that ended it.

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

#include "picker/run_context.hpp"

namespace picker {

/// One step of the run, wrapped around the failure that ended it.
class Step : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Runs `body`; a failure other than a trend::Exit is rethrown nested in
/// a Step named `what`, so that the failure report can show the way to it.
template <typename F>
auto in_step(const std::string& what, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const trend::Exit&) {
    throw;
  } catch (...) {
    std::throw_with_nested(Step(what));
  }
}

/// The failure report of a failure that ended the run: "Uncaught exception:
/// %s" with the innermost message, then the steps that led to it.
void write_failure_report(std::ostream& err, const std::exception_ptr& failure);

}  // namespace picker
