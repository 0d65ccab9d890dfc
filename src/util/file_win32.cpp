// The file layer on Windows: Win32 handles, opened with wide paths and
// shared for reading, writing and deleting, as POSIX files are. There is no
// text mode here: every byte is read and written as it is.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/file.hpp"
#include "util/retry.hpp"
#include "util/win32_text.hpp"

namespace util {

namespace {

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

[[noreturn]] void fail(const char* action, const std::filesystem::path& path) {
  throw IoError(action, path, win32::errno_of(GetLastError()));
}

void check_open(const File& file, const char* action) {
  if (!file.is_open()) throw IoError(action, file.path(), EBADF);
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::int64_t unix_seconds(const FILETIME& ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100 ns ticks since 1601-01-01.
  return static_cast<std::int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

/// Nanoseconds since 1970 of 100 ns ticks since 1601 (wrapping: compared, never ordered).
std::int64_t unix_nanoseconds(std::uint64_t ticks) {
  return static_cast<std::int64_t>((ticks - 116444736000000000ULL) * 100ULL);
}

/// The attributes of the file that `h` names (opened with at least
/// FILE_READ_ATTRIBUTES); false when the system does not say.
bool attributes_of_handle(HANDLE h, DWORD& attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
  attributes = basic.FileAttributes;
  return true;
}

}  // namespace

void File::release() noexcept {
  if (handle_ != INVALID) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = INVALID;
}

void File::close() {
  if (handle_ == INVALID) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = INVALID;
  if (!CloseHandle(h)) fail("cannot write", path_);
}

File open_file(const std::filesystem::path& path, OpenMode mode, unsigned) {
  DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  DWORD disposition = OPEN_EXISTING;
  const char* action = "cannot open";
  switch (mode) {
    case OpenMode::read: access = GENERIC_READ; break;
    case OpenMode::append:
      // Without FILE_WRITE_DATA every write goes to the end, in one piece.
      access = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::write_existing: break;
    case OpenMode::create_truncate:
      disposition = CREATE_ALWAYS;
      action = "cannot create";
      break;
    case OpenMode::create_new:
      disposition = CREATE_NEW;
      action = "cannot create";
      break;
    case OpenMode::read_regular: access = GENERIC_READ; break;
  }
  // A reparse point (junction, symbolic link) is opened itself, to be
  // refused, instead of what it names.
  const DWORD flags =
      mode == OpenMode::read_regular ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(win32::api_path(path).c_str(), access, SHARE_ALL, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(action, path);
  File file(reinterpret_cast<std::intptr_t>(h), path);
  if (mode == OpenMode::read_regular) {
    DWORD attributes = 0;
    if (!attributes_of_handle(h, attributes)) fail(action, path);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) throw IoError(action, path, ELOOP, "a symbolic link, not a regular file");
    if (GetFileType(h) != FILE_TYPE_DISK || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
      throw IoError(action, path, EINVAL, "not a regular file");
  }
  return file;
}

// Each append opens its file: a handle held open would keep others from
// the file between appends.
Appender::~Appender() = default;

void Appender::close() {}

int Appender::append(const std::filesystem::path& path, std::string_view bytes) noexcept {
  return append_regular(path, bytes, false);
}

int append_regular(const std::filesystem::path& path, std::string_view bytes, bool create_new, unsigned) noexcept {
  bool opened = false;
  std::uint64_t before = 0;
  try {
    if (!create_new) {
      std::optional<FileState> st = link_state(path);
      if (st && st->kind != FileKind::regular) return st->kind == FileKind::link ? ELOOP : EINVAL;
    }
    File file = open_file(path, create_new ? OpenMode::create_new : OpenMode::append);
    opened = true;
    before = size_of(file);
    write_all(file, bytes);
    file.close();
    return 0;
  } catch (const IoError& e) {
    // The handle is closed by now; one opened for appending could not cut
    // the file back anyway.
    try {
      if (opened && create_new) {
        remove_file(path);
      } else if (opened) {
        File undo = open_file(path, OpenMode::write_existing);
        if (size_of(undo) > before) truncate_to(undo, before);
        undo.close();
      }
    } catch (...) {
    }
    return e.error_number() != 0 ? e.error_number() : EIO;
  } catch (...) {
    return EIO;
  }
}

std::size_t read_up_to(File& file, char* buffer, std::size_t size) {
  check_open(file, "cannot read");
  std::size_t got = 0;
  while (got < size) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer + got, chunk, &n, nullptr)) fail("cannot read", file.path());
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::size_t write_once(File& file, std::string_view bytes) {
  check_open(file, "cannot write");
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  DWORD n = 0;
  if (!WriteFile(handle_of(file), bytes.data(), chunk, &n, nullptr)) fail("cannot write", file.path());
  return n;
}

void seek_to(File& file, std::uint64_t offset) {
  check_open(file, "cannot read");
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) fail("cannot read", file.path());
}

std::uint64_t size_of(File& file) {
  check_open(file, "cannot stat");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size)) fail("cannot stat", file.path());
  return static_cast<std::uint64_t>(size.QuadPart);
}

void truncate_to(File& file, std::uint64_t size) {
  check_open(file, "cannot write");
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &info, sizeof info))
    fail("cannot write", file.path());
}

bool reserve_space(File& file, std::uint64_t offset, std::uint64_t length) {
  check_open(file, "cannot write");
  // The allocation size: disk space for the file beyond its end of file.
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(offset + length);
  if (SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &info, sizeof info)) return true;
  const DWORD err = GetLastError();
  // Systems and file systems without the call (Wine among them) say so in
  // one of these ways: nothing is reserved there.
  if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED || err == ERROR_CALL_NOT_IMPLEMENTED ||
      err == ERROR_INVALID_PARAMETER)
    return false;
  throw IoError("cannot write", file.path(), win32::errno_of(err));
}

void flush_to_disk(File& file) {
  check_open(file, "cannot flush");
  if (!FlushFileBuffers(handle_of(file))) fail("cannot flush", file.path());
}

void sync_file(const std::filesystem::path& path) {
  File file = open_file(path, OpenMode::write_existing);
  flush_to_disk(file);
  file.close();
}

// Windows has no flush of a folder's entries: a rename that must reach the
// disk is written through (rename_over).
void sync_folder(const std::filesystem::path&) {}

// Flushing a whole volume needs administrator rights on Windows; what the
// programs write themselves they flush file by file.
void sync_file_system(const std::filesystem::path&) {}

void sync_written_files(const std::filesystem::path&, const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& path : files) {
    // Write access without FILE_WRITE_DATA: the flush needs a handle that
    // may write, and this one can change no byte of the file.
    HANDLE h =
        CreateFileW(win32::api_path(path).c_str(), (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES,
                    SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_SHARING_VIOLATION ||
          err == ERROR_LOCK_VIOLATION)
        continue;
      throw IoError("cannot flush", path, win32::errno_of(err));
    }
    const BOOL flushed = FlushFileBuffers(h);
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!flushed) throw IoError("cannot flush", path, win32::errno_of(err));
  }
}

namespace {

// True when another program holds `path` open: a file that is open cannot
// be renamed over, even when its holder shares deleting, and MoveFileExW
// reports that as a denied access. An open that shares nothing fails with a
// sharing violation exactly while some other handle is open.
bool held_open_elsewhere(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(win32::api_path(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

namespace {

// One try of the rename: EBUSY while another program holds either file.
void rename_once(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(win32::api_path(from).c_str(), win32::api_path(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return;
  DWORD err = GetLastError();
  // A file in use is EBUSY, which is waited out; a file that may not be
  // written stays EACCES. A virus scanner often holds the new file itself
  // for a moment after it was closed.
  bool busy = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
              (err == ERROR_ACCESS_DENIED && (held_open_elsewhere(to) || held_open_elsewhere(from)));
  throw IoError("cannot rename \"" + path_text(from) + "\" to", to, busy ? EBUSY : win32::errno_of(err));
}

}  // namespace

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  retry_while_busy([&] { rename_once(from, to); }, REPLACE_BUSY_WAIT, REPLACE_BUSY_PAUSE);
}

bool remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(win32::api_path(path).c_str())) return true;
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  throw IoError("cannot remove", path, win32::errno_of(err));
}

namespace {

/// The volume serial number of the volume that holds the file of `h`.
/// Under Wine this is a request to its mount manager, a service process,
/// and costs some hundred times what a question about the file itself
/// costs: entries of a folder take the folder's (OpenFolder).
std::optional<std::uint64_t> volume_of_handle(HANDLE h) {
  DWORD serial = 0;
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return std::nullopt;
  return serial;
}

/// The state of the file that `h` (opened with at least
/// FILE_READ_ATTRIBUTES) names, on the volume `device` (volume_of_handle
/// when not given); empty when the system does not say. The values are
/// those of GetFileInformationByHandle, without its volume query.
std::optional<FileState> state_of_handle(HANDLE h, std::optional<std::uint64_t> device = std::nullopt) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK io{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
      !NT_SUCCESS(NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation)))
    return std::nullopt;
  if (!device) device = volume_of_handle(h);
  FileState state;
  state.kind = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder
               : (basic.FileAttributes & FILE_ATTRIBUTE_DEVICE)  ? FileKind::other
                                                                 : FileKind::regular;
  state.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  const std::uint64_t written = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  FILETIME written_time{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
  state.mtime_seconds = unix_seconds(written_time);
  state.mode = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  state.device = device.value_or(0);
  state.id = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  state.mtime_ns = unix_nanoseconds(written);
  // The change time moves on every write and rename; where the file system
  // keeps none, the last write time stands in.
  const std::uint64_t changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  state.ctime_ns = unix_nanoseconds(changed ? changed : written);
  return state;
}

}  // namespace

std::optional<FileState> file_state(const std::filesystem::path& path) {
  if (path.native().find(L'\0') != std::wstring::npos) return std::nullopt;
  // Opening the file follows symbolic links and junctions to what they name.
  HANDLE h = CreateFileW(win32::api_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileState> state = state_of_handle(h);
  CloseHandle(h);
  return state;
}

std::optional<FileState> link_state(const std::filesystem::path& path) {
  if (path.native().find(L'\0') != std::wstring::npos) return std::nullopt;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return file_state(path);
  FileState state;
  state.kind = FileKind::link;
  state.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return state;
}

OpenFolder::OpenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  // Every entry that is no reparse point lies on the folder's volume.
  if (std::optional<FileState> st = file_state(folder_.empty() ? std::filesystem::path(L".") : folder_);
      st && st->kind == FileKind::folder)
    device_ = st->device;
}

OpenFolder::~OpenFolder() = default;

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : folder_(std::move(other.folder_)), handle_(other.handle_), device_(other.device_) {}

std::optional<FileState> OpenFolder::state_of(std::string_view name) const {
  const std::filesystem::path path = folder_ / path_of(name);
  if (!device_ || name.find_first_of("/\\") != std::string_view::npos || path.native().find(L'\0') != std::wstring::npos)
    return file_state(path);
  // The entry itself: one that is no reparse point is on the folder's
  // volume; a link is followed by file_state, wherever it leads.
  HANDLE h = CreateFileW(win32::api_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD attributes = 0;
  std::optional<FileState> state;
  const bool plain = attributes_of_handle(h, attributes) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (plain) state = state_of_handle(h, device_);
  CloseHandle(h);
  return plain ? state : file_state(path);
}

File OpenFolder::open_regular(std::string_view, const std::filesystem::path& path, FileState* state) const {
  // The entry is opened by its whole path: the same file, and the same
  // refusals as open_file, which leaves no reparse point open.
  File file = open_file(path, OpenMode::read_regular);
  if (state) {
    std::optional<FileState> st = state_of_handle(reinterpret_cast<HANDLE>(file.native()), device_);
    if (!st) fail("cannot open", path);
    *state = *st;
  }
  return file;
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  const std::filesystem::path pattern = (folder.empty() ? std::filesystem::path(L".") : folder) / L"*";
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(win32::api_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Not found: an empty folder (no "." there, as in a drive's root), or
    // nothing of that name. A file in the folder's place fails as on Linux.
    const std::optional<FileState> state = file_state(folder.empty() ? std::filesystem::path(L".") : folder);
    if (state && state->kind != FileKind::folder) throw IoError("cannot list", folder, ENOTDIR);
    if (state && error == ERROR_FILE_NOT_FOUND) return entries;
    throw IoError("cannot list", folder, win32::errno_of(error));
  }
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry e{win32::narrow(name), std::nullopt};
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      e.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::regular;
    entries.push_back(std::move(e));
  } while (FindNextFileW(h, &data));
  DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) throw IoError("cannot list", folder, win32::errno_of(err));
  return entries;
}

std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string error_text(int error_number) {
  if (error_number == EBUSY) return "busy: another program holds it open";
  return std::strerror(error_number);
}

std::filesystem::path path_of(std::string_view utf8) { return std::filesystem::path(win32::widen(utf8)); }

unsigned new_file_mode(unsigned create_mode) { return create_mode; }

// Windows files have no permission bits: what the Linux modes guard, access
// lists guard there, and the files get those of their folder.
void set_mode(const std::filesystem::path&, unsigned) {}

void set_mode(File& file, unsigned) { check_open(file, "cannot set the mode of"); }

}  // namespace util
