#pragma once
// A process started in the background, in a process group of its own, with
// its outputs in files: for tests that run programs side by side, stop
// them at chosen moments, or kill a job with everything it started.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class Started {
 public:
  /// Starts argv[0] (a path) with `argv`; its standard output and error go
  /// to `log_base` + ".out" and ".err", standard input is /dev/null.
  Started(const std::vector<std::string>& argv, const std::filesystem::path& log_base);
  /// Kills the process group if it still runs, and reaps the process.
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }
  /// SIGKILL to the whole process group (the job and everything it started).
  void kill_group();
  /// Waits for the end; the exit status, or the negative signal number.
  int wait();
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = 0;
  int status_ = 0;
};

}  // namespace testing_support
