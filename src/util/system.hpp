#pragma once
// What the running system says about itself: system_posix.cpp or
// system_win32.cpp, picked by the build.

#include <functional>
#include <string>

namespace util {

/// The version of the runtime the program runs on, as dotted numbers: the C
/// library's on Linux ("2.36"), the system's major.minor on Windows
/// ("10.0"); "0" when it cannot be told.
std::string runtime_version();

/// The full path of the running program (UTF-8); `argv0` when the system
/// does not tell it.
std::string executable_path(const char* argv0);

/// The current working folder (UTF-8).
std::string current_folder();

/// Keeps a write to a connection that the peer closed from ending the
/// process (SIGPIPE on Linux; Windows has no such signal).
void ignore_broken_pipe();

/// Takes the requests to stop (SIGTERM and SIGINT on Linux) from their
/// default action and hands each, with its signal number, to `handler` on
/// a thread of its own. Call it before any other thread starts, so that
/// every thread leaves these signals to that one.
void handle_stop_signals(std::function<void(int signal)> handler);

/// Ends the process as the default action of `signal` would (the status a
/// shell shows as 128 + `signal`).
[[noreturn]] void die_of_signal(int signal);

/// The name of a stop signal ("SIGTERM", "SIGINT"), or "signal N".
std::string signal_name(int signal);

}  // namespace util
