#pragma once
// Rotation of the queue files after a run: the confirmed rows leave the work
// queue for the last-sent file, every later line stays in the work queue.

#include <filesystem>
#include <functional>
#include <string_view>
#include <optional>

#include "forwarder/delivery.hpp"
#include "trend_common/platform.hpp"

namespace forwarder {

/// Rotates the queue files in `folder` after a run whose confirmed prefix
/// is `confirmed` (rows > 0):
/// 1. the temp file is cut to the confirmed rows' lines and flushed to disk;
/// 2. the lines of the work queue file after the confirmed rows' position
///    (skipped lines before it go with them) are written, stripped, with the
///    platform's line end, to the last-sent file, which is flushed;
/// 3. the last-sent file is renamed over the work queue file, then the temp
///    file to the last-sent file.
/// No step leaves the work queue file missing; a crash before step 3 leaves
/// it unchanged. Throws util::IoError, with the files as far as it got.
void rotate_queue_files(const std::filesystem::path& folder, const Confirmed& confirmed,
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
