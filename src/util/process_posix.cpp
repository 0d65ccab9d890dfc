/*
 * Runs a child program and collects its output through pipes. run_process lists the child's
 * descriptor changes as spawn actions, starts it, closes its own copies of the child's pipe ends
 * and then serves up to three pipes from one poll loop. Only when that loop has ended does it wait
 * for the exit status. run_cmd_line is a plain call of run_process.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <system_error>

#include "util/process.hpp"

extern char** environ;

namespace util {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on
    // 0, 1 and 2 do not carry the flag.
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // The -1 keeps the destructor from closing the number again, which might by then belong to
    // another file.
    fd[i] = -1;
  }
};

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) {
      // Names are compared up to the "=", so an extra "PATH=/x" drops the inherited PATH but
      // leaves PATHEXT alone.
      if (x.substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipe out, err, in;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.input.empty()) {
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  } else if (!options.inherit_stdin) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // A dup2 onto itself clears the close-on-exec flag in the child only.
  for (int fd : options.inherit) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.env.empty()) {
    env_store = merged_environment(options.env);
    // envp points into the strings of env_store, which must stay unchanged until the spawn call is
    // done.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env)
               : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + program);

  // While this process held a write end open, reading that pipe would never reach its end, even
  // after the child had exited.
  out.close_end(1);
  err.close_end(1);
  in.close_end(0);
  // Without input the descriptor becomes -1 here, before fds is filled; poll skips negative
  // entries and the loop does not wait for it.
  if (options.input.empty()) in.close_end(1);

  ProcessResult result;
  std::size_t input_pos = 0;
  pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up is followed by reads that return the
      // remaining bytes and then 0, which retires the entry.
      if (fds[i].fd >= 0 && fds[i].revents) {
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
        }
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      ssize_t n = ::write(fds[2].fd, options.input.data() + input_pos, options.input.size() - input_pos);
      if (n > 0) input_pos += static_cast<std::size_t>(n);
      // Feeding ends when all input is written or the child no longer reads. Closing the pipe is
      // what shows the child the end of its input.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || input_pos == options.input.size() ||
          (fds[2].revents & (POLLERR | POLLHUP))) {
        in.close_end(1);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3, and death by SIGKILL gives -9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  return result;
}

ProcessResult run_cmd_line(const std::string& line, const RunOptions& options) {
  return run_process("cmd", {"/d", "/v:off", "/c", line}, options);
}

}  // namespace util
