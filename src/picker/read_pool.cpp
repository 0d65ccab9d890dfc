#include "picker/read_pool.hpp"

#include <algorithm>

namespace picker {

namespace {

/// Items a thread takes in one go: handing over single files would cost
/// more in wake-ups than reading a cached file takes.
constexpr std::size_t CHUNK = 32;
/// Chunks that may be in work or wait for the caller, per thread.
constexpr std::size_t CHUNKS_PER_THREAD = 4;

}  // namespace

/// One list in work, in chunks of CHUNK items.
struct ReadPool::Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* produce = nullptr;
  std::size_t chunks = 0;
  std::size_t window = 0;   ///< chunks that may be started before the caller took them
  std::vector<char> done;   ///< by chunk % window
  std::size_t next = 0;     ///< the next chunk to start
  std::size_t taken = 0;    ///< chunks the caller has taken
  std::size_t running = 0;  ///< chunks in work now
  bool cancelled = false;
  bool caller_waits = false;
};

void ReadPool::run_next_chunk(std::unique_lock<std::mutex>& lock, Job& job) {
  const std::size_t chunk = job.next++;
  ++job.running;
  lock.unlock();
  const std::size_t end = std::min(job.count, (chunk + 1) * CHUNK);
  for (std::size_t i = chunk * CHUNK; i < end; ++i) (*job.produce)(i);
  lock.lock();
  job.done[chunk % job.window] = 1;
  --job.running;
}

unsigned default_read_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

ReadPool::ReadPool(unsigned threads) : threads_(threads) {}

ReadPool::~ReadPool() {
  cancel();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::size_t ReadPool::ahead() const { return CHUNK * CHUNKS_PER_THREAD * std::max(threads_, 1u); }

void ReadPool::start_threads() {
  if (!workers_.empty()) return;
  workers_.reserve(threads_);
  for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
}

void ReadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] {
      return stopping_ ||
             (job_ && !job_->cancelled && job_->next < job_->chunks && job_->next < job_->taken + job_->window);
    });
    if (stopping_) return;
    Job& job = *job_;
    run_next_chunk(lock, job);
    if (job.caller_waits) chunk_done_.notify_one();
  }
}

bool ReadPool::shares(std::size_t count) const { return threads_ > 1 && count >= 2 * CHUNK; }

void ReadPool::run_in_order(std::size_t count, const std::function<void(std::size_t)>& produce,
                            const std::function<void(std::size_t)>& take) {
  if (!shares(count)) {
    for (std::size_t i = 0; i < count; ++i) {
      produce(i);
      take(i);
    }
    return;
  }
  start(count, produce);
  take_in_order(take);
}

void ReadPool::start(std::size_t count, const std::function<void(std::size_t)>& produce) {
  cancel();
  start_threads();
  auto job = std::make_unique<Job>();
  job->count = count;
  job->produce = &produce;
  job->chunks = (count + CHUNK - 1) / CHUNK;
  job->window = CHUNKS_PER_THREAD * threads_;
  job->done.assign(job->window, 0);
  {
    std::lock_guard lock(mutex_);
    job_ = job.get();
  }
  started_ = std::move(job);
  work_ready_.notify_all();
}

void ReadPool::cancel() noexcept {
  if (!started_) return;
  Job& job = *started_;
  {
    std::unique_lock lock(mutex_);
    job.cancelled = true;
    job.caller_waits = true;
    chunk_done_.wait(lock, [&] { return job.running == 0; });
    job_ = nullptr;
  }
  started_.reset();
}

void ReadPool::take_in_order(const std::function<void(std::size_t)>& take) {
  if (!started_) return;
  Job& job = *started_;
  try {
    for (std::size_t c = 0; c < job.chunks; ++c) {
      {
        std::unique_lock lock(mutex_);
        const std::size_t slot = c % job.window;
        while (job.done[slot] == 0) {
          // A chunk that no thread has started yet the caller works on
          // itself: a busy machine that is slow to wake the threads cannot
          // make the list slower than a serial loop. It takes no later
          // chunk, so that it is back soon to hand out room to the threads.
          if (job.next == c) {
            run_next_chunk(lock, job);
            continue;
          }
          job.caller_waits = true;
          chunk_done_.wait(lock);
          job.caller_waits = false;
        }
        job.done[slot] = 0;
      }
      const std::size_t end = std::min(job.count, (c + 1) * CHUNK);
      for (std::size_t i = c * CHUNK; i < end; ++i) take(i);
      bool more = false;
      {
        std::lock_guard lock(mutex_);
        job.taken = c + 1;
        more = job.next < job.chunks;
      }
      // The room just made is for a chunk not started yet; with none left a
      // wake-up would only cost the system call.
      if (more) work_ready_.notify_one();
    }
  } catch (...) {
    cancel();
    throw;
  }
  cancel();
}

}  // namespace picker
