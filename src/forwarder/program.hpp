#pragma once
// The forwarder in its process: the stop signals, the lock a picker hands
// down and the access of new files around run.

#include <string>
#include <vector>

#include "trend_common/program.hpp"

namespace forwarder {

/// The program (it takes no arguments): SIGTERM and SIGINT stop the sending
/// in order, and before it starts end the process as the signal would; the
/// run lock of trend::RUN_LOCK_ENV, set by the picker's closing script, is
/// taken over; new files get no more access than the install folder gives;
/// then run in the working folder.
int forwarder_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace forwarder
