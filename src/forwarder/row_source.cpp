/*
 * Reads the queue on a thread of its own and hands the rows over in a fixed set of batches that
 * circulate between two lists. The reader takes an empty batch from free_, fills it and appends it
 * to full_; next takes it from there, gives out its rows one by one and puts it back. One mutex
 * guards both lists and the stop flag; a batch's contents need no lock, because one side holds it
 * at a time.
 */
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
  // The batches are in place before the thread starts, so filling free_ here needs no lock.
  for (int i = 0; i < BATCHES; ++i) free_.push_back(std::make_unique<Batch>());
  thread_ = std::thread([this] { read_all(); });
}

RowSource::~RowSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes a reader waiting for a free batch; one that is filling a batch finishes it first and
  // sees the flag at its next take.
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

namespace {

// True when the JSON row names the line's tag first, as every whole line
// written by an appender does: such a line is no joined one.
bool names_its_tag(const QueueEntry& entry) {
  constexpr std::string_view HEAD = "{\"Tag\":\"";
  const std::string_view json = entry.json;
  // The head is compared first, since substr throws when its start lies past the end. The closing
  // quote counts too: with tag T1, a row that names T12 fails, as position 10 holds a 2.
  return json.substr(0, HEAD.size()) == HEAD && json.substr(HEAD.size(), entry.tag.size()) == entry.tag &&
         json.size() > HEAD.size() + entry.tag.size() && json[HEAD.size() + entry.tag.size()] == '"';
}

}  // namespace

bool RowSource::add_row(Batch& batch, std::string_view piece, std::uint64_t queue_offset) {
  // The row keeps offsets into the text instead of views, because a later append may move the
  // buffer.
  Batch::Row row{};
  std::string& text = batch.text;
  row.queue_offset = queue_offset;
  row.line_number = reader_.line_number();
  row.line = text.size();
  row.line_len = piece.size();
  text.append(piece);
  const std::optional<QueueEntry> entry = split_queue_line(piece);
  auto set_aside = [&](std::string_view why) {
    row.set_aside = true;
    // The reason takes the payload's place in the text; next tells the two apart by set_aside.
    row.payload = text.size();
    row.payload_len = why.size();
    text.append(why);
    batch.rows.push_back(std::move(row));
    return true;
  };
  if (!entry) {
    return set_aside(piece.find(QUEUE_SEP) == std::string_view::npos ? "it holds no tag separator"
                                                                      : "it holds the tag separator more than once");
  }
  row.tag = row.line + static_cast<std::size_t>(entry->tag.data() - piece.data());
  row.tag_len = entry->tag.size();
  try {
    const std::string& payload = filter_(entry->json);
    row.payload = text.size();
    row.payload_len = payload.size();
    text.append(payload);
  } catch (const RowError& e) {
    return set_aside(e.what());
  } catch (...) {
    // The row is still added, so the sender meets the error after the rows before it.
    row.error = std::current_exception();
    batch.rows.push_back(std::move(row));
    return false;
  }
  batch.rows.push_back(std::move(row));
  return true;
}

void RowSource::read_all() {
  std::string line;
  bool done = false;
  std::uint64_t line_start = reader_.offset();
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
        // For a line from byte 100 to 180 with three pieces, the first two rows get offset 100 and
        // the last gets 180.
        const std::uint64_t start = line_start;
        line_start = reader_.offset();
        std::string_view stripped;
        const std::optional<QueueEntry> entry = split_queue_line(line, &stripped);
        if (stripped.empty()) continue;
        if (entry && names_its_tag(*entry)) {
          if (!add_row(*batch, stripped, reader_.offset())) done = true;
        } else {
          // Only the last piece ends where the line ends: the line leaves
          // the queue once that piece has gone out.
          const std::vector<std::string> pieces = split_joined_line(stripped);
          for (std::size_t i = 0; i < pieces.size() && !done; ++i)
            if (!add_row(*batch, pieces[i], i + 1 == pieces.size() ? reader_.offset() : start)) done = true;
        }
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
  // This is a loop because a batch can arrive without rows, as the last one does for an empty
  // queue. Its failure and last flag are looked at only once its rows are used up, and that batch
  // stays in current_, so a further call ends the same way.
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
  row.payload = r.set_aside ? std::string_view() : text.substr(r.payload, r.payload_len);
  row.why = r.set_aside ? text.substr(r.payload, r.payload_len) : std::string_view();
  row.queue_offset = r.queue_offset;
  row.error = r.error;
  row.set_aside = r.set_aside;
  row.line_number = r.line_number;
  return true;
}

}  // namespace forwarder
