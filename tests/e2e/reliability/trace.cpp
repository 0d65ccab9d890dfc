/*
 * Runs programs under strace to list their system calls, and again with a fault injected at one of
 * them. A traced run gives a log, which is parsed into numbered calls; these are reduced to
 * distinct crash points and can be thinned out. An injected run then reports the log line where
 * the fault struck, and that line is compared with the chosen point after run-dependent parts are
 * set aside. A small thread pool can spread such runs over several workers.
 */
#include "trace.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/broker.hpp"
#include "support/temp_dir.hpp"

namespace reliability {
namespace {

// LeakSanitizer cannot work under ptrace; a sanitizer build must still run.
void add_tracing_env(util::RunOptions& options) { options.env.push_back("ASAN_OPTIONS=detect_leaks=0"); }

// Everything before "--" is for strace, and what follows is the program with its own arguments,
// which strace must not read as options. Without "-f" the log lines carry no pid.
std::vector<std::string> strace_args(const Program& program, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-qq"};
  if (program.follow) args.push_back("-f");
  for (const auto& path : program.only_paths) {
    args.push_back("-P");
    args.push_back(path);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--");
  args.push_back(program.path);
  args.insert(args.end(), program.args.begin(), program.args.end());
  return args;
}

std::vector<TracedCall> parse_log(const std::string& log) {
  // "[pid ]name(args...) = result", or a call split by another thread:
  // "[pid ]name(args... <unfinished ...>" followed later by
  // "[pid ]<... name resumed>...", which is the same call.
  static const std::regex line_re(R"(^(?:(\d+)\s+)?([a-z0-9_]+)\()");
  std::vector<TracedCall> calls;
  std::map<std::pair<int, std::string>, int> counts;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    // The second half of a split call starts with "<...", so it fails this match and the call is
    // not counted twice. Signal and exit lines drop out the same way.
    if (!std::regex_search(line, m, line_re)) continue;
    TracedCall call;
    call.pid = m[1].matched ? std::stoi(m[1].str()) : 0;
    call.name = m[2].str();
    // Ordinals start at 1 and run separately for each pid and name: openat, write, openat in one
    // process become openat 1, write 1, openat 2.
    call.ordinal = ++counts[{call.pid, call.name}];
    call.text = std::move(line);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace

// The prefixes also take in variants such as renameat2 and unlinkat. sample() keeps every call
// named here, whatever its step.
bool switches_files(const std::string& syscall) {
  return syscall.starts_with("rename") || syscall.starts_with("unlink") || syscall == "truncate" ||
         syscall == "ftruncate";
}

TraceResult trace_run(const Program& program, const std::string& syscalls) {
  testing_support::TempDir dir;
  const auto log_path = dir / "strace.log";
  Program p = program;
  add_tracing_env(p.options);
  TraceResult out;
  // "-y" prints the path behind a descriptor, as in "write(3</tmp/x>", which place_of needs to
  // name the file. "-o" keeps the trace out of the program's own stderr.
  out.result = util::run_process(testing_support::require_tool("strace"),
                                 strace_args(p, {"-y", "-s", "64", "-o", log_path.string(), "-e", "trace=" + syscalls}),
                                 p.options);
  std::ifstream in(log_path, std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out.calls = parse_log(log);
  return out;
}

util::ProcessResult inject_run(const Program& program, const std::string& inject, std::string* landed) {
  Program p = program;
  add_tracing_env(p.options);
  // "write:signal=KILL:when=3" gives "write". Tracing just that name keeps other calls out of the
  // log, so the last call before a kill is one the injection could have hit.
  const std::string name = inject.substr(0, inject.find(':'));
  testing_support::TempDir dir;
  const auto log_path = dir / "strace.log";
  auto result = util::run_process(
      testing_support::require_tool("strace"),
      strace_args(p, {"-y", "-s", "64", "-o", log_path.string(), "-e", "trace=" + name, "-e", "inject=" + inject}),
      p.options);
  if (landed) {
    // A signal ends its process at the call before "+++ killed by"; an
    // injected error marks its call "(INJECTED)".
    // Every thread of a killed process ends with such a line; the one that
    // the signal hit was in a traced call, which never returned ("= ?").
    landed->clear();
    std::ifstream in(log_path, std::ios::binary);
    std::map<std::string, std::string> last_by_pid;
    std::string fallback;
    for (std::string line; std::getline(in, line);) {
      std::size_t digits = line.find_first_not_of("0123456789");
      // "812 write(" gives "812". Lines without a pid share the empty key.
      std::string pid = digits != std::string::npos && digits > 0 && line[digits] == ' ' ? line.substr(0, digits) : "";
      if (line.find("(INJECTED)") != std::string::npos) {
        *landed = line;
        break;
      }
      if (line.find("+++ killed by SIGKILL") != std::string::npos) {
        const std::string& last = last_by_pid[pid];
        // The call that never returned: "= ?", or still unfinished. Another
        // thread caught in a call that strace could not name (three question marks) is
        // no landing place.
        const bool open_call =
            last.find("= ?") != std::string::npos || last.find("<unfinished ...>") != std::string::npos;
        const std::size_t call_at = last.find_first_not_of("0123456789 ");
        // A single name must match up to its "(", so "write" does not accept "writev(". A list or
        // a "%" class cannot be compared this way, so there any call that strace could name will
        // do.
        const bool one_call = name.find_first_of(",%") == std::string::npos;
        const std::string head = call_at == std::string::npos ? "" : last.substr(call_at);
        const bool named = one_call ? head.starts_with(name + "(") : !head.starts_with("?\?\?(");
        if (open_call && named) {
          *landed = last;
          break;
        }
        // Kept in case no killed thread shows a matching open call: the first last call found is
        // then reported.
        if (fallback.empty()) fallback = last;
        continue;
      }
      if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) continue;
      // A call that another thread's output interrupted is split into
      // "call(args <unfinished ...>" and "<... call resumed>) = result":
      // put the halves together, so that the call keeps its file.
      const std::size_t resumed = line.find(" resumed>");
      const std::string& before = last_by_pid[pid];
      const std::size_t unfinished = before.find(" <unfinished ...>");
      // "812 write(3</a> <unfinished ...>" and "812 <... write resumed>) = 1" become "812
      // write(3</a>) = 1", which no longer counts as open. A second half without a stored first
      // half is kept as it stands.
      if (resumed != std::string::npos && line.find("<... ") != std::string::npos && unfinished != std::string::npos)
        last_by_pid[pid] = before.substr(0, unfinished) + line.substr(resumed + std::string(" resumed>").size());
      else
        last_by_pid[pid] = line;
    }
    // Still empty if the log shows neither a kill nor an injected error, which landed_at treats as
    // a miss.
    if (landed->empty()) *landed = fallback;
  }
  return result;
}

namespace {

// The call's name, its first file or socket ("<...>" after an fd, or the
// first quoted path) with the run folder and digit runs set aside.
std::string place_of(std::string text, const std::filesystem::path& dir) {
  static const std::regex head(R"(^(?:\d+\s+)?(<\.\.\. )?([a-z0-9_]+)\(?)");
  std::smatch m;
  if (!std::regex_search(text, m, head)) return text;
  std::string name = m[2].str();
  std::string rest = m.suffix().str();
  // An empty folder name would be found at position 0 forever, hence the check. The folder goes
  // before digits are replaced, since its own name may hold some.
  for (std::size_t at; !dir.empty() && (at = rest.find(dir.string())) != std::string::npos;)
    rest.replace(at, dir.string().size(), "DIR");
  for (const char* marker : {"<unfinished ...>", "<... resumed>"})
    for (std::size_t at; (at = rest.find(marker)) != std::string::npos;) rest.erase(at, std::string(marker).size());
  static const std::regex target(R"re(\d<([^>]*)>|"([^"]*)")re");
  std::string where;
  if (std::regex_search(rest, m, target)) where = m[1].matched ? m[1].str() : m[2].str();
  // Socket numbers and addresses change between runs, so all sockets count as one place.
  if (where.starts_with("socket:[")) where = "socket";
  if (where.starts_with("TCP:") || where.starts_with("UNIX")) where = "socket";
  where = std::regex_replace(where, std::regex(R"(\d+)"), "N");
  return name + " " + where;
}

}  // namespace

// Each line is reduced with the folder of its own run. Files that differ only in their digits
// count as the same place.
bool landed_at(const std::string& landed, const CrashPoint& point, const std::filesystem::path& dir,
               const std::filesystem::path& ref_dir) {
  return !landed.empty() && place_of(landed, dir) == place_of(point.what, ref_dir);
}

util::ProcessResult plain_run(const Program& program) {
  return util::run_process(program.path, program.args, program.options);
}

std::vector<CrashPoint> crash_points(const std::vector<TracedCall>& calls,
                                     const std::function<bool(const TracedCall&)>& pick) {
  std::vector<CrashPoint> points;
  std::set<std::pair<std::string, int>> seen;
  for (const auto& c : calls) {
    // The pid is left out of the key, so two processes that both have an openat 1 give one point,
    // the first in the log. pick() is asked first, so a rejected call does not hide a later one
    // with the same key.
    if (!pick(c) || !seen.insert({c.name, c.ordinal}).second) continue;
    points.push_back({c.name, c.ordinal, c.text});
  }
  return points;
}

std::vector<CrashPoint> sample(const std::vector<CrashPoint>& points, std::size_t step) {
  // This also keeps a step of 0 away from the modulo below. Ten points with a step of 4 leave
  // indexes 0, 4, 8 and 9, plus any that switch files.
  if (step <= 1 || points.size() <= 2) return points;
  std::vector<CrashPoint> out;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (i % step == 0 || i + 1 == points.size() || switches_files(points[i].syscall)) out.push_back(points[i]);
  return out;
}

bool full_sweep() {
  const char* v = std::getenv("TREND_CRASH_FULL");
  return v && std::string(v) == "1";
}

unsigned sweep_workers() {
  // A set variable wins over the full sweep. Text that is no number reads as 0 and so gives one
  // worker.
  if (const char* v = std::getenv("TREND_CRASH_WORKERS")) return std::max(1, std::atoi(v));
  // hardware_concurrency() may return 0 when the count is unknown.
  if (full_sweep()) return std::max(2u, std::thread::hardware_concurrency());
  return 2;
}

void run_parallel(std::vector<std::function<void()>> jobs, unsigned workers) {
  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto worker = [&] {
    // The atomic counter hands each index to one worker, so no job runs twice.
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      try {
        jobs[i]();
      } catch (...) {
        // An exception leaving a thread would end the whole process. The first one is kept and
        // later ones are dropped, while the remaining jobs still run.
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < std::max(1u, workers); ++w) threads.emplace_back(worker);
  // All threads must be joined before the rethrow, because destroying a joinable thread terminates
  // the program.
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace reliability
