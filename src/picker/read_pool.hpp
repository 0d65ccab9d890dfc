#pragma once
// A few threads that work through a list of files while the caller takes
// the results one at a time, in list order, as a serial loop would have
// produced them.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace picker {

/// The default number of reading threads: the core count, at most 8.
unsigned default_read_threads();

/// A small pool of threads, started at the first list long enough to share
/// and kept for later lists.
class ReadPool {
 public:
  /// `threads` workers; 0 or 1 works through every list on the calling thread.
  explicit ReadPool(unsigned threads);
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  /// How far work may run ahead of the caller: results kept in a ring of
  /// this many places, at i % ahead(), are never overwritten before taken.
  std::size_t ahead() const;

  /// Calls produce(i) for i = 0 .. count-1, on the pool's threads (and the
  /// calling thread) when the list is long enough to share, and take(i) on
  /// the calling thread in
  /// order, each after its produce(i) has returned. produce(i) does not
  /// start before take(i - ahead()) has returned, so the results waiting at
  /// any time are bounded however long the list is. `produce` must not
  /// throw. When `take` throws, no further produce starts, and the exception
  /// leaves once every running produce has returned.
  void run_in_order(std::size_t count, const std::function<void(std::size_t)>& produce,
                    const std::function<void(std::size_t)>& take);

  /// True when a list of `count` items goes to the threads; a shorter one
  /// stays on the calling thread.
  bool shares(std::size_t count) const;

  /// run_in_order in two halves: start hands produce(i) out to the threads
  /// (a list that shares(), `produce` kept alive by the caller until the job
  /// ends) and returns at once; take_in_order then takes as run_in_order
  /// does. The threads run at most ahead() items ahead of the last take in
  /// between. One job at a time.
  void start(std::size_t count, const std::function<void(std::size_t)>& produce);
  void take_in_order(const std::function<void(std::size_t)>& take);
  /// Ends a started job without taking the rest: no further produce starts,
  /// and it returns once every running produce has returned. Nothing when
  /// no job is started.
  void cancel() noexcept;

 private:
  struct Job;
  void start_threads();
  void work();
  /// Runs the job's next chunk with `lock` (held on entry and on return)
  /// released meanwhile, and marks it done.
  static void run_next_chunk(std::unique_lock<std::mutex>& lock, Job& job);

  unsigned threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_ready_, chunk_done_;
  Job* job_ = nullptr;
  std::unique_ptr<Job> started_;  ///< the job between start and its end
  bool stopping_ = false;
};

}  // namespace picker
