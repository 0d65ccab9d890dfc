// The process runner on Windows: CreateProcessW with the arguments joined
// into one command line by the quoting rules of the C runtime's argument
// parser, or with the command interpreter's line as it is, both outputs
// read through pipes on threads of their own.

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "util/process.hpp"
#include "util/win32_text.hpp"

namespace util {

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

[[noreturn]] void system_failure(const std::string& what) {
  throw std::system_error(win32::errno_of(GetLastError()), std::generic_category(), what);
}

// A pipe whose `child_end` is inheritable and whose other end is not.
void make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read_end.h, &write_end.h, &sa, 0)) system_failure("pipe");
  HANDLE own = child_reads ? write_end.h : read_end.h;
  SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
}

// One argument as the C runtime's parser reads it back: quoted when it is
// empty or holds blanks or quotes; backslashes doubled before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The caller's environment with `extra` "NAME=VALUE" entries put in
// (names compared without regard to case, as Windows does).
std::wstring environment_block(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(env);
  }
  auto name_of = [](const std::wstring& entry) {
    // A leading "=" belongs to the name (the per-drive folders "=C:=...").
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
  };
  for (const std::string& x : extra) {
    std::wstring wide = win32::widen(x);
    std::wstring name = name_of(wide);
    std::erase_if(entries, [&](const std::wstring& e) { return name_of(e) == name; });
    entries.push_back(std::move(wide));
  }
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

void drain(HANDLE pipe, std::string& sink) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

// Starts the child with the command line `line` as it is; `shown` names it
// in a failure.
ProcessResult run_line(std::wstring line, const std::string& shown, const RunOptions& options) {
  Handle out_read, out_write, err_read, err_write, in_read, in_write;
  make_pipe(out_read, out_write, false);
  make_pipe(err_read, err_write, false);
  Handle nul;
  HANDLE child_in = nullptr;
  if (!options.input.empty()) {
    make_pipe(in_read, in_write, true);
    child_in = in_read.h;
  } else if (options.inherit_stdin) {
    // The handle list takes inheritable handles only: the child gets an
    // inheritable copy of ours (none when this process has no input).
    HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    if (own && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &in_read.h, 0, TRUE, DUPLICATE_SAME_ACCESS))
      child_in = in_read.h;
  } else {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    child_in = nul.h;
  }

  // Only these handles reach the child, whatever else is inheritable. The
  // handles handed down on purpose (a lock) are inheritable while the child
  // starts, and keep their values there.
  std::vector<HANDLE> handed = {child_in, out_write.h, err_write.h};
  std::vector<HANDLE> lent;
  for (int h : options.inherit) {
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
    if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) lent.push_back(handle);
  }
  struct Lent {
    const std::vector<HANDLE>& handles;
    ~Lent() {
      for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
  } give_back{lent};
  handed.insert(handed.end(), lent.begin(), lent.end());
  std::erase_if(handed, [](HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; });
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_store(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_store.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) system_failure("cannot start " + shown);
  // Without the list the child would inherit every inheritable handle of
  // this process: no start then.
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
                                 handed.size() * sizeof(HANDLE), nullptr, nullptr)) {
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    SetLastError(err);
    system_failure("cannot start " + shown);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in;
  si.StartupInfo.hStdOutput = out_write.h;
  si.StartupInfo.hStdError = err_write.h;
  si.lpAttributeList = attrs;

  std::wstring env_block;
  if (!options.env.empty()) env_block = environment_block(options.env);
  std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.native();

  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(
      nullptr, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
      env_block.empty() ? nullptr : env_block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attrs);
  if (!started) system_failure("cannot start " + shown);
  Handle process(pi.hProcess), thread(pi.hThread);
  out_write.reset();
  err_write.reset();
  in_read.reset();

  ProcessResult result;
  std::thread err_reader([&] { drain(err_read.h, result.err); });
  std::thread in_writer;
  if (!options.input.empty()) {
    in_writer = std::thread([&] {
      const char* p = options.input.data();
      std::size_t left = options.input.size();
      DWORD n = 0;
      while (left > 0 &&
             WriteFile(in_write.h, p, static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20)), &n, nullptr)) {
        p += n;
        left -= n;
      }
      in_write.reset();
    });
  }
  drain(out_read.h, result.out);
  err_reader.join();
  if (in_writer.joinable()) in_writer.join();
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.status = static_cast<int>(code);
  return result;
}

// The command interpreter: %ComSpec%, else cmd.exe of the system folder,
// never one that a search of the working folder would find first.
std::wstring interpreter_path() {
  DWORD n = GetEnvironmentVariableW(L"ComSpec", nullptr, 0);
  if (n > 1) {
    std::wstring path(n, L'\0');
    path.resize(GetEnvironmentVariableW(L"ComSpec", path.data(), n));
    if (!path.empty()) return path;
  }
  wchar_t system[MAX_PATH];
  UINT len = GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system, len) + L"\\cmd.exe";
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  std::wstring line;
  append_argument(line, win32::widen(program));
  for (const std::string& a : args) {
    line += L' ';
    append_argument(line, win32::widen(a));
  }
  return run_line(std::move(line), program, options);
}

ProcessResult run_cmd_line(const std::string& line, const RunOptions& options) {
  std::wstring whole;
  append_argument(whole, interpreter_path());
  whole += L" /d /v:off /c ";
  whole += win32::widen(line);
  return run_line(std::move(whole), "cmd /d /v:off /c " + line, options);
}

}  // namespace util
