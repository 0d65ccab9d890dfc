#pragma once
// Rotation of the queue files after a run: the confirmed rows leave the work
// queue for the last-sent file, every later line stays in the work queue.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "forwarder/delivery.hpp"
#include "trend_common/platform.hpp"

namespace forwarder {

/// Rotates the queue files in `folder` after a run whose confirmed prefix
/// is `confirmed` (rows > 0). The steps, and what a crash after each one
/// leaves for the next run (see unfinished_rotation):
/// 1. the temp file is cut to the confirmed rows' lines and flushed to disk.
///    Left: the temp file of a run that ended before its rotation;
/// 2. the lines of the work queue file after the confirmed rows' position
///    (skipped lines before it go with them) are written, stripped, with the
///    platform's line end, to NEXT_QUEUE, which is flushed. Left, also when
///    the crash comes halfway: the temp file and a NEXT_QUEUE that goes;
/// 3. the temp file is renamed over the last-sent file. Left: NEXT_QUEUE
///    without a temp file, the work queue as it was;
/// 4. NEXT_QUEUE is renamed over the work queue file. Nothing is left.
/// Each rename reaches the disk before the next step. No step leaves the
/// work queue file missing or holding anything but whole lines of the
/// queue. Throws util::IoError, with the files as far as it got (a
/// NEXT_QUEUE written before a failed rename is removed again).
void rotate_queue_files(const std::filesystem::path& folder, const Confirmed& confirmed,
                        const trend::Platform& platform);

/// A rotation that the last run did not finish.
struct UnfinishedRotation {
  /// The rows that run had confirmed: they leave the work queue now.
  Confirmed confirmed;
  /// Its temp file already is the last-sent file (the rotation stopped
  /// after step 3): only the new work queue is left to write and rename.
  bool sent_file_renamed = false;
};

/// What the last run left to finish, found before a run sends:
/// - a temp file whose rows were confirmed (confirmed_by_last_run): the
///   run ended before its rotation or within its steps 1 and 2, and the
///   whole rotation runs again. A NEXT_QUEUE beside a temp file is removed
///   in any case;
/// - NEXT_QUEUE without a temp file: the rotation stopped after step 3; the
///   last-sent file's lines that match the head of the work queue (as
///   confirmed_by_last_run matches the temp file's) are the rows that leave
///   it. The work queue may have grown since: its new lines stay. When no
///   line matches, NEXT_QUEUE is removed and the queue stays as it is.
/// Empty when nothing is left to finish. `unsendable` as for
/// confirmed_by_last_run. Throws util::IoError when a file exists but
/// cannot be read.
std::optional<UnfinishedRotation> unfinished_rotation(const std::filesystem::path& folder,
                                                      const std::function<bool(std::string_view)>& unsendable = {});

/// Finishes `rotation` in `folder`: rotate_queue_files, or after step 3
/// steps 2 and 4 again. Throws util::IoError as rotate_queue_files.
void finish_rotation(const std::filesystem::path& folder, const UnfinishedRotation& rotation,
                     const trend::Platform& platform);

/// What a run that ended before its rotation (killed, a power cut) had
/// confirmed. The temp file holds only confirmed rows, in queue order, each
/// line written once the broker had confirmed its row; its lines that
/// match, one by one, the queue entries at the head of the work queue file
/// (the pieces of a joined line each by itself, see split_joined_line;
/// pieces that are no queue entry, or for which `unsendable` is true, are
/// passed over, as the run set them aside) are such rows. A last
/// temp line without a line end, and everything from the first line that
/// does not match, count for nothing. Empty when no row matches (no temp
/// file, an empty one, or one left by a finished rotation). Throws
/// util::IoError when a file exists but cannot be read.
std::optional<Confirmed> confirmed_by_last_run(const std::filesystem::path& folder,
                                               const std::function<bool(std::string_view)>& unsendable = {});

}  // namespace forwarder
