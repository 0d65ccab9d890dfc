#include "forwarder/row_source.hpp"

namespace forwarder {

namespace {

// Rows per batch, and the text a batch fills before it is handed over
// early: small enough that the sender starts at once, large enough that
// the hand-over costs little per row.
constexpr std::size_t BATCH_ROWS = 256;
constexpr std::size_t BATCH_TEXT = 256 * 1024;
constexpr int BATCHES = 4;

}  // namespace

RowSource::RowSource(const std::filesystem::path& path, PayloadFilter& filter)
    : path_(path), reader_(path), filter_(filter) {
  for (int i = 0; i < BATCHES; ++i) free_.push_back(std::make_unique<Batch>());
  thread_ = std::thread([this] { read_all(); });
}

RowSource::~RowSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::unique_ptr<RowSource::Batch> RowSource::take(std::deque<std::unique_ptr<Batch>>& from) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || !from.empty(); });
  if (stopping_) return nullptr;
  auto batch = std::move(from.front());
  from.pop_front();
  return batch;
}

void RowSource::read_all() {
  std::string line;
  bool done = false;
  while (!done) {
    std::unique_ptr<Batch> batch = take(free_);
    if (!batch) return;
    batch->clear();
    try {
      while (batch->rows.size() < BATCH_ROWS && batch->text.size() < BATCH_TEXT) {
        if (!reader_.next(line)) {
          done = true;
          break;
        }
        std::string_view stripped;
        auto entry = split_queue_line(line, &stripped);
        if (!entry) continue;
        Batch::Row row{};
        std::string& text = batch->text;
        row.tag = text.size();
        row.tag_len = entry->tag.size();
        text.append(entry->tag);
        row.line = text.size();
        row.line_len = stripped.size();
        text.append(stripped);
        row.queue_offset = reader_.offset();
        try {
          const std::string& payload = filter_(entry->json);
          row.payload = text.size();
          row.payload_len = payload.size();
          text.append(payload);
        } catch (const RowError& e) {
          // The row stops the sending: nothing after it is read. The
          // message says where the row is.
          row.error = std::make_exception_ptr(RowError("line " + std::to_string(reader_.line_number()) + " of \"" +
                                                       path_.string() + "\": " + e.what()));
          done = true;
        } catch (...) {
          row.error = std::current_exception();
          done = true;
        }
        batch->rows.push_back(std::move(row));
        if (done) break;
      }
    } catch (...) {
      batch->failure = std::current_exception();
      done = true;
    }
    batch->last = done;
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }
}

bool RowSource::next(ReadyRow& row) {
  while (!current_ || next_row_ == current_->rows.size()) {
    if (current_) {
      if (current_->failure) std::rethrow_exception(current_->failure);
      if (current_->last) return false;
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(current_));
      }
      changed_.notify_all();
    }
    current_ = take(full_);
    next_row_ = 0;
  }
  const Batch::Row& r = current_->rows[next_row_++];
  const std::string_view text(current_->text);
  row.tag = text.substr(r.tag, r.tag_len);
  row.stripped = text.substr(r.line, r.line_len);
  row.payload = text.substr(r.payload, r.payload_len);
  row.queue_offset = r.queue_offset;
  row.error = r.error;
  return true;
}

}  // namespace forwarder
