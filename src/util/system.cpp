// The parts of the system layer that are the same on every system.

#include "util/system.hpp"

#include <csignal>
#include <string>

namespace util {

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace util
