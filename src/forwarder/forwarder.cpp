#include "forwarder/forwarder.hpp"

#include <optional>
#include <ostream>
#include <vector>

#include "forwarder/delivery.hpp"
#include "forwarder/payload.hpp"
#include "forwarder/queue_files.hpp"
#include "forwarder/rotation.hpp"
#include "forwarder/row_source.hpp"
#include "mqtt_common/conf_parser.hpp"
#include "util/fs.hpp"
#include "util/printf_text.hpp"
#include "util/private_file.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace forwarder {

std::string adj_mix(std::string_view text, std::size_t width) { return util::mix_format(text, width); }

std::chrono::milliseconds hold_time(int qos) {
  switch (qos) {
    case 1: return std::chrono::milliseconds(5000);
    case 2: return std::chrono::milliseconds(10000);
    default: return std::chrono::milliseconds(500);
  }
}

namespace {

// How far the temp file may lag behind the confirmations while rows go out.
constexpr std::chrono::milliseconds RECORD_EVERY(10);

// The sending ended on a stop request.
struct Stopped {};

// What one pass over the work queue did.
struct Sending {
  long long total = 0;      // rows of the tags whose count line was printed
  long long published = 0;  // rows handed to the client and written to the temp file, and lines set aside
  long long set_aside = 0;  // lines moved to TORN_LINES
};

class Run {
 public:
  Run(const RunOptions& options, std::ostream& out, std::ostream& err) : o_(options), out_(out), err_(err) {}

  // A settings file that holds a broker password and that others may read
  // is said once, and used as it is.
  void warn_if_readable_by_others(const std::filesystem::path& conf) {
    const std::optional<std::string> password = conf_.text("conection_pw");
    if (!password || password->empty()) return;
    if (std::optional<unsigned> mode = util::readable_by_others(conf)) {
      err_ << "WARNING: \"" << util::path_text(conf)
           << "\" holds the broker password and can be read by other users (mode " << util::mode_text(*mode)
           << "); narrow it with chmod 600 " << util::path_text(conf) << std::endl;
    }
  }

  int main() {
    const trend::RunLock lock = trend::lock_waiting(o_.folder, err_, o_.inherited_lock, o_.lock_wait);
    // Settings failures leave the program before anything is printed.
    std::vector<std::string> unknown;
    keys_ = read_items_conf(o_.folder / ITEMS_CONF, &unknown);
    filter_.emplace(keys_);
    conf_ = mqtt_common::conf_parser(o_.folder / mqtt_common::DEFAULT_CONF);
    warn_if_readable_by_others(o_.folder / mqtt_common::DEFAULT_CONF);
    for (const std::string& warning : conf_.warnings())
      err_ << "CONFIG WARNING: " << util::quoted(mqtt_common::DEFAULT_CONF) << ": " << warning << std::endl;
    if (!unknown.empty()) {
      std::string keys;
      for (const std::string& key : unknown) keys += (keys.empty() ? "" : ", ") + util::quoted(key);
      err_ << "CONFIG WARNING: " << util::quoted(ITEMS_CONF) << ": " << keys
           << (unknown.size() == 1 ? " is no record key; every message carries null for it"
                                   : " are no record keys; every message carries null for them")
           << " (keys are spelt exactly, letter case included)" << std::endl;
    }
    mend_unfinished_line();
    complete_last_rotation();
    tracker_.emplace(conf_.qos() == 2);

    bool failed = false;
    try {
      send();
    } catch (const Stopped&) {
      failed = true;
      if (tag_line_open_) out_ << std::endl;
      err_ << "!! " << util::signal_name(o_.stop->signal()) << ": sending stopped" << std::endl;
    } catch (const util::IoError& e) {
      failed = true;
      out_ << "Error in connecting mqtt" << std::endl;
      err_ << e.what() << std::endl;
      reported_record_error_ = record_error_.has_value();
    } catch (const mqtt_common::ConnectionFailure&) {
      // connect() has said why.
      failed = true;
      out_ << "Error in connecting mqtt" << std::endl;
    } catch (const mqtt_common::MqttIoError& e) {
      failed = true;
      out_ << "Error in connecting mqtt" << std::endl;
      err_ << e.what() << std::endl;
    } catch (const std::exception& e) {
      failed = true;
      err_ << "===\n=== Uncaught exception!\n===\n" << e.what() << std::endl;
    }
    // From here on a stop request changes nothing: the run is ending.
    if (o_.stop) o_.stop->enter(StopRequest::Phase::after_sending);
    if (failed && tracker_->open() > 0) {
      // Rows already handed over still get their acknowledgements.
      tracker_->wait_all(std::chrono::steady_clock::now() + hold_time(conf_.qos()), [this] { record(); });
    }
    if (client_) {
      client_->loop_stop();
      client_->disconnect();
    }
    record();
    if (temp_) {
      try {
        temp_->close();
      } catch (const util::IoError& e) {
        if (!record_error_) record_error_ = e;
      }
    }
    if (record_error_ && !reported_record_error_) err_ << record_error_->what() << std::endl;

    // Lines set aside count as settled rows of the prefix.
    long long kept = sending_.published - static_cast<long long>(recorded_.rows);
    if (kept > 0) {
      err_ << util::printf_text(
                  "!! %lld of %lld rows not confirmed by the broker; they stay in \"%s\" for the next run", kept,
                  sending_.published, DATA_FILE)
           << std::endl;
    }
    if (recorded_.rows > 0) {
      rotate_queue_files(o_.folder, recorded_, *o_.platform);
    }
    const int stopped_by = o_.stop ? o_.stop->signal() : 0;
    return stopped_by ? 128 + stopped_by : 0;
  }

 private:
  // A last queue line without a line end is an append that did not finish.
  // The next append would run into it and make one line of the two, which
  // is skipped: the next row would be lost. A whole row gets its line end
  // and goes out; anything else moves to TORN_LINES. Nothing is written
  // while no line is unfinished. Read failures are left to the sending,
  // which reports them.
  void mend_unfinished_line() {
    const auto queue = o_.folder / DATA_FILE;
    std::optional<UnfinishedLine> line;
    try {
      line = unfinished_last_line(queue);
    } catch (const util::IoError&) {
      return;
    }
    if (!line) return;
    const std::string text = util::decode_utf8_escaped(line->bytes);
    std::optional<QueueEntry> entry = split_queue_line(text);
    bool whole = false;
    if (entry) {
      try {
        (*filter_)(entry->json);
        whole = true;
      } catch (const std::exception&) {
      }
    }
    try {
      if (whole) {
        end_unfinished_line(queue, "\n");
        err_ << util::printf_text("!! the last line of \"%s\" had no line end; it got one", DATA_FILE) << std::endl;
      } else {
        move_unfinished_line(queue, *line, o_.folder / TORN_LINES, o_.platform->line_end);
        err_ << util::printf_text(
                    "!! the last line of \"%s\" had no line end and holds no whole row;"
                    " its %zu bytes moved to \"%s\"",
                    DATA_FILE, line->bytes.size(), TORN_LINES)
             << std::endl;
      }
    } catch (const util::IoError& e) {
      // The queue stays as it is (a full disk); the sending reports the rest.
      err_ << e.what() << std::endl;
    }
  }

  // A run that ended before its rotation, or within it, left its confirmed
  // rows in the temp file or the last-sent file: they leave the work queue
  // now instead of going out again. A read failure is left to the sending,
  // which reports it; a failed rotation ends the run as the run's own
  // rotation would.
  void complete_last_rotation() {
    std::optional<UnfinishedRotation> left;
    try {
      left = unfinished_rotation(o_.folder, [this](std::string_view piece) {
        try {
          (*filter_)(split_queue_line(piece)->json);
          return false;
        } catch (const RowError&) {
          return true;
        }
      });
    } catch (const util::IoError&) {
      return;
    }
    if (!left) return;
    err_ << util::printf_text(
                "!! the last run ended before its rotation: the %llu rows it had confirmed leave \"%s\" now",
                static_cast<unsigned long long>(left->confirmed.rows), DATA_FILE)
         << std::endl;
    finish_rotation(o_.folder, *left, *o_.platform);
  }

  // Writes the lines of the rows confirmed since the last call to the temp
  // file, so that it holds the confirmed rows and nothing else, whenever
  // the run may end. False once a write failed; nothing is written after
  // the first failure.
  bool record() {
    if (!temp_ || record_error_) return !record_error_;
    const Confirmed confirmed = tracker_->confirmed();
    if (confirmed.rows == recorded_.rows) return true;
    // The confirmed rows' lines head the lines not yet written.
    const auto bytes = static_cast<std::size_t>(confirmed.temp_offset - recorded_.temp_offset);
    try {
      temp_->write_now(std::string_view(unrecorded_).substr(unrecorded_from_, bytes));
      // Written lines go from the buffer's front only once they are the
      // larger part, so that each byte moves at most about once.
      unrecorded_from_ += bytes;
      if (unrecorded_from_ > unrecorded_.size() / 2) {
        unrecorded_.erase(0, unrecorded_from_);
        unrecorded_from_ = 0;
      }
      recorded_ = confirmed;
      return true;
    } catch (const util::IoError& e) {
      record_error_ = e;
      return false;
    }
  }

  void check_recording_and_stop() {
    if (record_error_) throw *record_error_;
    if (o_.stop && o_.stop->signal() != 0) throw Stopped{};
  }

  void send() {
    const std::string topic = conf_.topic();
    const int qos = conf_.qos();
    const auto limit = conf_.limit_kbytes_s();
    const std::int64_t target = limit ? pacing_target_ns(*limit) : 0;

    out_ << util::printf_text("## Connecting to \"%s:%d\" ", conf_.host().c_str(), conf_.port());
    client_.emplace(mqtt_common::connect(conf_, out_, err_, o_.connect));
    client_->set_publish_handler([this, topic, qos](int mid) {
      // A completion that proves nothing (QoS 2 across a new session): the
      // row goes out again as a new message.
      if (auto again = tracker_->complete(mid)) {
        const std::uint64_t connection = tracker_->connection();
        int new_mid = 0;
        const int rc = client_->publish(topic, again->payload, qos, false, &new_mid);
        // Refused (which the client does only for bad arguments or no
        // memory), the row stays open and stays in the work queue.
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) tracker_->resent(again->seq, new_mid, connection);
      }
    });
    client_->set_disconnect_handler([this](int) { tracker_->connection_lost(); });
    client_->set_connect_handler([this](int rc, bool session_present) {
      if (rc == 0) tracker_->reconnected(session_present);
    });
    client_->set_max_inflight(o_.max_inflight);
    client_->stop_log();
    client_->loop_start();

    // Reading and payload making run on the source's thread; this loop
    // publishes, paces and records.
    RowSource queue(o_.folder / DATA_FILE, *filter_);
    temp_.emplace(o_.folder / TEMP_DATA);
    if (o_.stop) o_.stop->enter(StopRequest::Phase::sending);
    // The waits also serve a stop request, which a signal handler can
    // only note.
    const auto meanwhile = [this] {
      if (!record() || (o_.stop && o_.stop->signal() != 0)) tracker_->stop_waiting();
    };
    // A stop request also ends a pacing pause.
    Clock clock = o_.clock;
    if (o_.stop) {
      clock.sleep_ns = [this](std::int64_t ns) {
        constexpr std::int64_t SLICE = 20'000'000;
        for (; ns > 0 && o_.stop->signal() == 0; ns -= SLICE) o_.clock.sleep_ns(std::min(ns, SLICE));
      };
    }

    std::optional<std::string> tag;
    long long tag_count = 0;
    std::uint64_t bytes_sent = 0;
    const std::int64_t start = o_.clock.now_ns();
    Pacer pacer(clock, target, start);
    recorded_at_ = std::chrono::steady_clock::now();
    // At QoS 2 every open row is on the wire: after a drop only those can
    // have lost their handshake, and only those go out again.
    const std::size_t max_open = qos == 2 ? std::min<std::size_t>(o_.max_open, o_.max_inflight) : o_.max_open;
    const std::string_view line_end = o_.platform->line_end;
    ReadyRow row;
    while (queue.next(row)) {
      check_recording_and_stop();
      if (row.set_aside) {
        set_aside(row);
        continue;
      }
      if (!tag || *tag != row.tag) {
        if (tag) {
          out_ << util::printf_text(" %5lld rows sent", tag_count) << '\n';
          sending_.total += tag_count;
        }
        out_ << "Tag = " << adj_mix(util::quoted(row.tag), 25) << std::flush;
        tag_line_open_ = true;
        tag = std::string(row.tag);
        tag_count = 0;
      }
      ++tag_count;
      if (row.error) std::rethrow_exception(row.error);

      const std::string_view payload = row.payload;
      if (!tracker_->wait_for_room(max_open, o_.stall, o_.max_open_bytes, meanwhile)) {
        throw mqtt_common::MqttIoError("no acknowledgement from the broker in time", MOSQ_ERR_TIMEOUT);
      }
      check_recording_and_stop();
      // No row goes out whose record could not be kept: its line's room in
      // the temp file is set aside first (a full disk stops here).
      line_.assign(row.stripped).append(line_end);
      temp_->reserve_to(line_total_ + line_.size());
      const std::uint64_t connection = tracker_->connection();
      int mid = 0;
      int rc = client_->publish(topic, payload, qos, false, &mid);
      // At QoS 1 and 2 a publication made while the connection is down stays
      // queued in the client, which sends it again once it has reconnected.
      if (!(rc == MOSQ_ERR_NO_CONN && qos > 0)) mqtt_common::check_mosq(rc, "publish");
      bytes_sent += payload.size();
      if (limit) pacer.step(payload.size());
      line_total_ += line_.size();
      unrecorded_ += line_;
      tracker_->add(mid, row.queue_offset, line_total_, payload.size(), connection, payload);
      ++sending_.published;
      // The record follows the confirmations within a few milliseconds;
      // a write per row would cost more than the publication.
      const auto now = std::chrono::steady_clock::now();
      if (now - recorded_at_ >= RECORD_EVERY) {
        recorded_at_ = now;
        if (!record()) throw *record_error_;
      }
    }

    const double elapsed = static_cast<double>(o_.clock.now_ns() - start) / 1e9;
    if (tag) out_ << util::printf_text(" %5lld rows sent", tag_count) << '\n';
    sending_.total += tag_count;
    out_ << util::printf_text(" %8lld rows sent in total", sending_.total) << '\n';
    tag_line_open_ = false;
    if (sending_.total != 0 && elapsed != 0) {
      const double kbytes = static_cast<double>(bytes_sent) / 1000;
      out_ << util::printf_text(" %10.3f kbytes in %.3f seconds = %.3f kbytes/s", kbytes, elapsed, kbytes / elapsed)
           << '\n';
    }
    out_ << std::flush;
    if (o_.stop) o_.stop->enter(StopRequest::Phase::after_sending);
    tracker_->wait_all(std::chrono::steady_clock::now() + hold_time(qos), meanwhile);
    if (record_error_) throw *record_error_;
  }

  // A line that cannot be sent goes to TORN_LINES, flushed, before it may
  // leave the queue: as a row that is settled at once, the confirmed
  // prefix passes it, so the rotation drops it from the queue only when
  // the rows before it are confirmed. A failed write stops the sending,
  // and the line stays in the queue.
  void set_aside(const ReadyRow& row) {
    if (!torn_) torn_ = util::open_file(o_.folder / TORN_LINES, util::OpenMode::append);
    std::string line(row.stripped);
    line += o_.platform->line_end;
    util::write_all(*torn_, line);
    util::flush_to_disk(*torn_);
    if (tag_line_open_) out_ << std::flush;
    err_ << util::printf_text("!! line %llu of \"%s\" cannot be sent (", static_cast<unsigned long long>(row.line_number),
                              DATA_FILE)
         << row.why << util::printf_text("); it moved to \"%s\"", TORN_LINES) << std::endl;
    tracker_->add_settled(row.queue_offset, line_total_);
    ++sending_.published;
    ++sending_.set_aside;
  }

  const RunOptions& o_;
  std::ostream& out_;
  std::ostream& err_;
  std::optional<util::File> torn_;
  std::optional<std::vector<std::string>> keys_;
  std::optional<PayloadFilter> filter_;
  mqtt_common::Conf conf_;
  std::optional<mqtt_common::Client> client_;
  std::optional<LineWriter> temp_;
  std::optional<DeliveryTracker> tracker_;
  Sending sending_;
  // What the temp file holds: the confirmed rows written so far.
  Confirmed recorded_;
  std::uint64_t line_total_ = 0;  // bytes of the lines of the rows handed over
  std::string line_;
  std::string unrecorded_;  // lines of the rows handed over, from unrecorded_from_ not yet in the temp file
  std::size_t unrecorded_from_ = 0;
  std::optional<util::IoError> record_error_;
  bool reported_record_error_ = false;
  std::chrono::steady_clock::time_point recorded_at_{};
  bool tag_line_open_ = false;
};

}  // namespace

int run(const RunOptions& options, std::ostream& out, std::ostream& err) { return Run(options, out, err).main(); }

}  // namespace forwarder
