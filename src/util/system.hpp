#pragma once
// What the running system says about itself: system_posix.cpp or
// system_win32.cpp, picked by the build.

#include <string>
#include <vector>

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

/// The names of the entries of this process's environment (UTF-8), in the
/// order the system keeps them; the programs it starts inherit them.
std::vector<std::string> environment_names();

/// On Windows, where standard output or standard error is a console,
/// std::cout or std::cerr from now on write their UTF-8 text to it as
/// UTF-16 (WriteConsoleW), so that the console shows every letter whatever
/// its code page; to a file or a pipe they keep writing the UTF-8 bytes. On
/// Linux nothing changes.
void write_text_to_consoles();

/// Keeps a write to a connection that the peer closed from ending the
/// process (SIGPIPE on Linux; Windows has no such signal).
void ignore_broken_pipe();

/// Hands the requests to stop (SIGTERM and SIGINT on Linux) to `handler`,
/// which runs as a signal handler: it may only use lock-free atomics and
/// end_as_signal(). System calls that it interrupts go on.
void on_stop_signals(void (*handler)(int signal));

/// Gives `signal` back its default action and raises it: the process ends
/// as that signal ends it (the status a shell shows as 128 + `signal`), at
/// once or, inside a handler of that signal, as soon as the handler returns.
/// Async-signal-safe.
void end_as_signal(int signal);

/// Empties standard output and standard error where they are files (a job's
/// logs): what the process writes next starts them afresh. Nothing for a
/// terminal or a pipe. Throws nothing.
void empty_output_files() noexcept;

/// The name of a stop signal ("SIGTERM", "SIGINT"), or "signal N".
std::string signal_name(int signal);

}  // namespace util
