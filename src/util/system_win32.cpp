// The running system on Windows: its version as the kernel reports it (not
// the compatibility value that GetVersionEx gives programs without a
// manifest) and the program's own path.

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "util/system.hpp"
#include "util/win32_text.hpp"

namespace util {

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return names;
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // Entries such as "=C:=C:\\" (the current folder of each drive) begin
    // with their "=".
    std::size_t eq = text.find(L'=', 1);
    names.push_back(win32::narrow(text.substr(0, eq)));
  }
  FreeEnvironmentStringsW(block);
  return names;
}

std::string runtime_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || get_version(&info) != 0) return "0";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
}

std::string executable_path(const char* argv0) {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return argv0 ? argv0 : "";
    if (n < buf.size()) {
      buf.resize(n);
      return win32::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string current_folder() { return win32::narrow(std::filesystem::current_path().native()); }

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
void ignore_broken_pipe() {}

void on_stop_signals(void (*handler)(int signal)) {
  // Ctrl-C and Ctrl-Break arrive as SIGINT and SIGBREAK through the C
  // runtime's signal(); its handler runs on a thread of its own.
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
#if defined(SIGBREAK)
  std::signal(SIGBREAK, handler);
#endif
}

void end_as_signal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void empty_output_files() noexcept {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK) continue;
    LARGE_INTEGER start{};
    if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
}

namespace {

// A stream buffer that writes UTF-8 text to a console as UTF-16
// (WriteConsoleW), so that the console shows every letter whatever its
// code page. A sequence cut by the buffer's end waits for its other bytes.
class ConsoleText : public std::streambuf {
 public:
  explicit ConsoleText(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (!write_out()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return write_out() ? 0 : -1; }

 private:
  // Writes every whole UTF-8 sequence of the buffer; keeps a cut one.
  bool write_out() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    std::size_t whole = size;
    // A lead byte among the last three whose sequence goes beyond the end.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
      const auto byte = static_cast<unsigned char>(buffer_[size - back]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) whole = size - back;
      break;
    }
    bool ok = true;
    const std::wstring text = win32::widen(std::string_view(buffer_, whole));
    for (std::size_t at = 0; at < text.size();) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 8192));
      if (!WriteConsoleW(console_, text.data() + at, chunk, &written, nullptr) || written == 0) {
        ok = false;
        break;
      }
      at += written;
    }
    const std::size_t rest = size - whole;
    std::memmove(buffer_, buffer_ + whole, rest);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(rest));
    return ok;
  }

  HANDLE console_;
  char buffer_[4096];
};

}  // namespace

void write_text_to_consoles() {
  struct Stream {
    std::ostream& stream;
    DWORD id;
  } streams[] = {{std::cout, STD_OUTPUT_HANDLE}, {std::cerr, STD_ERROR_HANDLE}};
  for (const Stream& s : streams) {
    HANDLE h = GetStdHandle(s.id);
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) continue;
    s.stream.flush();
    // Kept for the whole process: the streams flush into it at exit.
    s.stream.rdbuf(new ConsoleText(h));
  }
}

}  // namespace util
