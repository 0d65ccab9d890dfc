#pragma once
// Rotation of the queue files after a run: the confirmed rows leave the work
// queue for the last-sent file, every later line stays in the work queue.

#include <filesystem>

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

}  // namespace forwarder
