#pragma once
// The operating system's files behind one small interface: an owning
// handle, opening, reading, writing, flushing to disk, renaming over,
// folder listing and file state. file_posix.cpp and file_win32.cpp hold the
// two implementations; the build picks one. Paths are std::filesystem::path;
// text names (listing, messages) are UTF-8 on every system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs.hpp"

namespace util {

/// How open_file opens a file. Every file is opened in binary mode. The
/// modes that write in place (append, write_existing, create_truncate) never
/// write through a symbolic link and never wait on a special file (a FIFO):
/// on Linux anything but a regular file fails with IoError, ELOOP for a link
/// and EINVAL otherwise, before anything is written or cut.
enum class OpenMode {
  read,             ///< reading; the file must exist
  append,           ///< writing at the end; created when missing
  write_existing,   ///< writing from the start; the file must exist, nothing is cut
  create_truncate,  ///< writing; created when missing, emptied when present
  create_new,       ///< writing; fails (EEXIST) when the name is taken
  /// reading a file from outside (a measurement file): never through a
  /// symbolic link (a reparse point on Windows) and never waiting on a
  /// special file (a FIFO); anything but a regular file fails with
  /// IoError("cannot open"), ELOOP for a link and EINVAL otherwise
  read_regular,
};

/// An open file, closed when the object goes. Move-only.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  /// True while the file is open.
  bool is_open() const { return handle_ != INVALID; }
  /// The path it was opened with (for messages).
  const std::filesystem::path& path() const { return path_; }
  /// Closes the file. A failed close can mean lost written data: throws
  /// IoError("cannot write"). Closing a closed file does nothing.
  void close();

  /// The system's handle: a file descriptor, or a HANDLE on Windows.
  std::intptr_t native() const { return handle_; }

 private:
  friend File open_file(const std::filesystem::path& path, OpenMode mode, unsigned create_mode);
  friend class OpenFolder;
  File(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void release() noexcept;

  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t handle_ = INVALID;
  std::filesystem::path path_;
};

/// Opens `path` as `mode` says; a new file gets the permission bits
/// `create_mode` less the umask (ignored on Windows). Throws
/// IoError("cannot open") for read, append and write_existing and
/// IoError("cannot create") for create_truncate and create_new.
File open_file(const std::filesystem::path& path, OpenMode mode, unsigned create_mode = 0666);

/// Reads until `size` bytes are in `buffer` or the file ends; returns the
/// count. Throws IoError("cannot read").
std::size_t read_up_to(File& file, char* buffer, std::size_t size);

/// Writes all of `bytes` (retrying short writes). Throws IoError("cannot
/// write"); how much of `bytes` reached the file is then unknown.
void write_all(File& file, std::string_view bytes);

/// Writes `bytes` with one write call; returns how many were written (short
/// on a full disk). Throws IoError("cannot write") when none could be.
std::size_t write_once(File& file, std::string_view bytes);

/// Appends `bytes` to the file `path` as `dd oflag=append,nofollow,nonblock
/// conv=notrunc` does, or, with `create_new`, creates it with them as `dd
/// oflag=nofollow,nonblock conv=excl` does (the name must be free): the file
/// is created with `create_mode` less the umask when missing, never opened
/// through a symbolic link at the end of the path, never waited on, and all
/// of `bytes` go in with one write call (a short write is continued). No
/// flush to disk. Anything but a regular file is not written, and a name
/// that is not a regular file or a link is not even opened (a FIFO's reader
/// sees nothing). Returns 0 when every byte is in the file, else the errno
/// value of the failure; the file is then as it was (the bytes of a short
/// write cut off again, a file that this call created removed) as far as
/// the system lets it be undone. Throws nothing.
int append_regular(const std::filesystem::path& path, std::string_view bytes, bool create_new,
                   unsigned create_mode = 0666) noexcept;

/// Appends to existing files as append_regular(path, bytes, false) does,
/// with the same checks, outcomes and undo, but keeps each file open for
/// the next append to the same name: an append whose name still names the
/// file held open (a regular file, the same file as before) is one write.
/// A name that now names another file, or none, is opened afresh. Close
/// before the appended bytes are flushed to disk. On Windows each append is
/// append_regular's.
class Appender {
 public:
  Appender() = default;
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  /// As append_regular(path, bytes, false): 0, or the errno value of the
  /// failure, the file then as it was. Throws nothing.
  int append(const std::filesystem::path& path, std::string_view bytes) noexcept;
  /// Closes every file held open. Throws IoError("cannot write") when
  /// closing one fails (its appends may then not all be in the file).
  void close();

 private:
  struct Held {
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t device = 0, inode = 0;
  };
  std::vector<Held> held_;
};

/// Moves the read position to byte `offset`. Throws IoError("cannot read").
void seek_to(File& file, std::uint64_t offset);

/// The current size of the open file. Throws IoError("cannot stat").
std::uint64_t size_of(File& file);

/// Cuts (or extends) the file to `size` bytes. Throws IoError("cannot write").
void truncate_to(File& file, std::uint64_t size);

/// Sets disk space aside for bytes `offset` to `offset + length` of the
/// file without changing its size, so that writing them later cannot fail
/// for lack of room. False when the system or the file system cannot set
/// space aside (the writes may then fail). Throws IoError("cannot write")
/// when the disk has no room (ENOSPC) or another failure occurs.
bool reserve_space(File& file, std::uint64_t offset, std::uint64_t length);

/// Flushes what was written to the disk (fsync; FlushFileBuffers on
/// Windows). Throws IoError("cannot flush").
void flush_to_disk(File& file);

/// Renames `from` to `to`, replacing a file of that name in one step (on
/// Windows written through to the disk before it returns). On Windows,
/// while another program holds either file open without letting it be renamed (a sharing
/// violation on Windows: a virus scanner, an indexer, a backup or sync
/// agent), the rename is tried again every REPLACE_BUSY_PAUSE for up to
/// REPLACE_BUSY_WAIT, and then fails with EBUSY. Throws IoError("cannot
/// rename \"from\" to", to).
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

/// Removes the file `path`; false when it did not exist. Throws IoError("cannot remove").
bool remove_file(const std::filesystem::path& path);

/// What a path names. `link`, a symbolic link (a reparse point on Windows),
/// only from link_state.
enum class FileKind { regular, folder, other, link };

/// The state of a file: kind, size, modification time and permission bits,
/// and what tells a changed or replaced file from the same one unchanged.
struct FileState {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  ///< seconds since the epoch
  unsigned mode = 0;               ///< permission bits (07777); 0666 or 0444 on Windows
  std::uint64_t device = 0;        ///< the file system that holds it (volume serial number on Windows)
  std::uint64_t id = 0;            ///< inode number (file ID on Windows)
  std::int64_t mtime_ns = 0;       ///< modification time in nanoseconds since the epoch (last write)
  std::int64_t ctime_ns = 0;       ///< status change time in nanoseconds: moves on every change of
                                   ///< content, name or attributes, and cannot be set back
};

/// The state of `path`, following symbolic links; empty when nothing of
/// that name can be reached. Throws nothing.
std::optional<FileState> file_state(const std::filesystem::path& path);

/// The state of `path` itself: a symbolic link at its end is not followed
/// but reported as FileKind::link (on Windows a reparse point: a junction
/// or a symbolic link). Empty when nothing of that name can be reached.
/// Throws nothing.
std::optional<FileState> link_state(const std::filesystem::path& path);

/// A folder kept open to ask for the state of its entries by name, which
/// costs less than a whole path for each. Move-only.
class OpenFolder {
 public:
  /// Opens `folder`; a folder that cannot be opened gives states of its
  /// entries through whole paths instead. Throws nothing.
  explicit OpenFolder(std::filesystem::path folder);
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&&) = delete;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  /// file_state of the entry `name` (UTF-8) of the folder, following
  /// symbolic links. Safe to call from several threads at once.
  std::optional<FileState> state_of(std::string_view name) const;

  /// Opens the entry `name` (UTF-8) of the folder as open_file(path,
  /// OpenMode::read_regular) opens `path`, the entry's path, which messages
  /// name: the same refusals and errors. On Linux the entry is opened
  /// relative to the open folder, which spares the system a walk along the
  /// whole path. `state`, when given, gets the state of the file opened
  /// (FileKind::regular) from the open's own check, so that no second look
  /// is needed. Safe to call from several threads at once.
  File open_regular(std::string_view name, const std::filesystem::path& path, FileState* state = nullptr) const;

 private:
  std::filesystem::path folder_;
  std::intptr_t handle_ = -1;
  std::optional<std::uint64_t> device_;  ///< Windows: the folder's volume, which its plain entries share
};

/// One name in a folder listing.
struct FolderEntry {
  std::string name;  ///< UTF-8
  /// The kind when the listing tells it without a look at the file itself;
  /// empty for symbolic links and when the system does not say (ask
  /// file_state then, which follows links).
  std::optional<FileKind> kind;
};

/// The names in `folder` in the order the system gives them, without "."
/// and "..". Throws IoError("cannot list").
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

/// The UTF-8 text of a path.
std::string path_text(const std::filesystem::path& path);

/// The reason that an errno value gives in messages: strerror's text; on
/// Windows, for EBUSY, that another program holds the file open (a sharing
/// violation).
std::string error_text(int error_number);

/// The path that a UTF-8 text names.
std::filesystem::path path_of(std::string_view utf8);

/// The permission bits a new file gets from `create_mode` (the umask taken
/// off; `create_mode` itself on Windows).
unsigned new_file_mode(unsigned create_mode);

/// Sets the permission bits of `path` (Linux; nothing on Windows). Throws
/// IoError("cannot set the mode of").
void set_mode(const std::filesystem::path& path, unsigned mode);

/// set_mode for an open file.
void set_mode(File& file, unsigned mode);

}  // namespace util
