#include "forwarder/forwarder.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "forwarder/delivery.hpp"
#include "forwarder/journal.hpp"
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

// The sending ended on a stop request.
struct Stopped {};

// The settings of a run, read before anything is printed or connected; a
// failure leaves the program at once. Their warnings go to `err`.
struct Settings {
  Settings(const std::filesystem::path& folder, std::ostream& err)
      : filter(read_items_conf(folder / ITEMS_CONF, &unknown_keys)),
        conf(mqtt_common::conf_parser(folder / mqtt_common::DEFAULT_CONF)) {
    warn_if_readable_by_others(folder / mqtt_common::DEFAULT_CONF, err);
    for (const std::string& warning : conf.warnings())
      err << "CONFIG WARNING: " << util::quoted(mqtt_common::DEFAULT_CONF) << ": " << warning << std::endl;
    if (!unknown_keys.empty()) {
      std::string keys;
      for (const std::string& key : unknown_keys) keys += (keys.empty() ? "" : ", ") + util::quoted(key);
      err << "CONFIG WARNING: " << util::quoted(ITEMS_CONF) << ": " << keys
          << (unknown_keys.size() == 1 ? " is no record key; every message carries null for it"
                                       : " are no record keys; every message carries null for them")
          << " (keys are spelt exactly, letter case included)" << std::endl;
    }
  }

  // A settings file that holds a broker password and that others may read
  // is said once, and used as it is.
  void warn_if_readable_by_others(const std::filesystem::path& path, std::ostream& err) const {
    const std::optional<std::string> password = conf.text("conection_pw");
    if (!password || password->empty()) return;
    if (std::optional<unsigned> mode = util::readable_by_others(path)) {
      err << "WARNING: \"" << util::path_text(path)
          << "\" holds the broker password and can be read by other users (mode " << util::mode_text(*mode)
          << "); narrow it with chmod 600 " << util::path_text(path) << std::endl;
    }
  }

  std::vector<std::string> unknown_keys;  // of the items file
  PayloadFilter filter;
  mqtt_common::Conf conf;
};

// The client of a run from the connection on: its network loop reports
// each completion to the tracker and publishes again a row whose
// completion proves nothing (QoS 2 across a new session) as a new message.
// Ends with close() or with its life: the loop stops, then the disconnect.
class Publisher {
 public:
  Publisher(mqtt_common::Client client, DeliveryTracker& tracker, const mqtt_common::Conf& conf, unsigned max_inflight)
      : client_(std::move(client)), tracker_(tracker), topic_(conf.topic()), qos_(conf.qos()) {
    client_.set_publish_handler([this](int mid) {
      if (auto again = tracker_.complete(mid)) {
        const std::uint64_t connection = tracker_.connection();
        int new_mid = 0;
        const int rc = publish(again->payload, &new_mid);
        // Refused (which the client does only for bad arguments or no
        // memory), the row stays open and stays in the work queue.
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) tracker_.resent(again->seq, new_mid, connection);
      }
    });
    client_.set_disconnect_handler([this](int) { tracker_.connection_lost(); });
    client_.set_connect_handler([this](int rc, bool session_present) {
      if (rc == 0) tracker_.reconnected(session_present);
    });
    client_.set_max_inflight(max_inflight);
    client_.stop_log();
    try {
      client_.loop_start();
    } catch (...) {
      close();
      throw;
    }
  }
  ~Publisher() { close(); }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  int qos() const { return qos_; }
  /// Hands `payload` to the client; its result code (MOSQ_ERR_*).
  int publish(std::string_view payload, int* mid) { return client_.publish(topic_, payload, qos_, false, mid); }

  void close() {
    if (closed_) return;
    closed_ = true;
    client_.loop_stop();
    client_.disconnect();
  }

 private:
  mqtt_common::Client client_;
  DeliveryTracker& tracker_;
  const std::string topic_;
  const int qos_;
  bool closed_ = false;
};

// The report of the rows on standard output: a line for each run of rows
// of one tag, left open while they go out, then the total and the
// throughput.
class TagReport {
 public:
  explicit TagReport(std::ostream& out) : out_(out) {}

  // A row of `tag` goes out.
  void row(std::string_view tag) {
    if (!tag_ || *tag_ != tag) {
      if (tag_) {
        out_ << util::printf_text(" %5lld rows sent", count_) << '\n';
        total_ += count_;
      }
      out_ << "Tag = " << adj_mix(util::quoted(tag), 25) << std::flush;
      line_open_ = true;
      tag_ = std::string(tag);
      count_ = 0;
    }
    ++count_;
  }

  // After the last row, `bytes` of payload sent in `seconds`.
  void finish(std::uint64_t bytes, double seconds) {
    if (tag_) out_ << util::printf_text(" %5lld rows sent", count_) << '\n';
    total_ += count_;
    out_ << util::printf_text(" %8lld rows sent in total", total_) << '\n';
    line_open_ = false;
    if (total_ != 0 && seconds != 0) {
      const double kbytes = static_cast<double>(bytes) / 1000;
      out_ << util::printf_text(" %10.3f kbytes in %.3f seconds = %.3f kbytes/s", kbytes, seconds, kbytes / seconds)
           << '\n';
    }
    out_ << std::flush;
  }

  // A tag's line waits for its count.
  bool line_open() const { return line_open_; }
  // Writes out the open line, before a message on standard error.
  void flush() { out_ << std::flush; }

 private:
  std::ostream& out_;
  std::optional<std::string> tag_;  // of the rows going out
  long long count_ = 0;             // rows of tag_ so far
  long long total_ = 0;             // rows of the tags whose count line was printed
  bool line_open_ = false;
};

// The clock of the pacing, whose pauses a stop request also ends.
Clock pacing_clock(const RunOptions& o) {
  Clock clock = o.clock;
  if (o.stop) {
    clock.sleep_ns = [&o](std::int64_t ns) {
      constexpr std::int64_t SLICE = 20'000'000;
      for (; ns > 0 && o.stop->signal() == 0; ns -= SLICE) o.clock.sleep_ns(std::min(ns, SLICE));
    };
  }
  return clock;
}

// The sending loop over the rows of the queue, in order: each row is set
// aside, or counted under its tag and published once there is room for it
// and its line's room in the journal is set aside; the journal follows the
// confirmations. Throws the failure that ends the sending (Stopped for a
// stop request).
class Sending {
 public:
  Sending(const RunOptions& o, std::ostream& out, std::ostream& err, const mqtt_common::Conf& conf, Publisher& link,
          Journal& journal, DeliveryTracker& tracker)
      : o_(o),
        err_(err),
        link_(link),
        journal_(journal),
        tracker_(tracker),
        tags_(out),
        paced_(conf.limit_kbytes_s().has_value()),
        clock_(pacing_clock(o)),
        start_ns_(o.clock.now_ns()),
        pacer_(clock_, paced_ ? pacing_target_ns(*conf.limit_kbytes_s()) : 0, start_ns_),
        // At QoS 2 every open row is on the wire: after a drop only those
        // can have lost their handshake, and only those go out again.
        max_open_(link.qos() == 2 ? std::min<std::size_t>(o.max_open, o.max_inflight) : o.max_open),
        // The waits also serve a stop request, which a signal handler can
        // only note.
        meanwhile_([this] {
          if (!journal_.record(tracker_.confirmed()) || stop_requested()) tracker_.stop_waiting();
        }) {}
  // The pacer keeps a reference to clock_.
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;

  void run(RowSource& queue) {
    ReadyRow row;
    while (queue.next(row)) {
      check_journal_and_stop();
      if (row.set_aside) {
        set_aside(row);
        continue;
      }
      tags_.row(row.tag);
      if (row.error) std::rethrow_exception(row.error);
      publish(row);
    }
    tags_.finish(bytes_sent_, static_cast<double>(o_.clock.now_ns() - start_ns_) / 1e9);
    if (o_.stop) o_.stop->enter(StopRequest::Phase::after_sending);
    tracker_.wait_all(std::chrono::steady_clock::now() + hold_time(link_.qos()), meanwhile_);
    journal_.check();
  }

  // Rows handed to the client, and lines set aside.
  long long handed_over() const { return handed_over_; }
  bool tag_line_open() const { return tags_.line_open(); }

 private:
  bool stop_requested() const { return o_.stop && o_.stop->signal() != 0; }

  void check_journal_and_stop() {
    journal_.check();
    if (stop_requested()) throw Stopped{};
  }

  void publish(const ReadyRow& row) {
    const std::string_view payload = row.payload;
    if (!tracker_.wait_for_room(max_open_, o_.stall, o_.max_open_bytes, meanwhile_)) {
      throw mqtt_common::MqttIoError("no acknowledgement from the broker in time", MOSQ_ERR_TIMEOUT);
    }
    check_journal_and_stop();
    // No row goes out whose record could not be kept (a full disk stops
    // here).
    journal_.reserve(row.stripped);
    const std::uint64_t connection = tracker_.connection();
    int mid = 0;
    const int rc = link_.publish(payload, &mid);
    // At QoS 1 and 2 a publication made while the connection is down stays
    // queued in the client, which sends it again once it has reconnected.
    if (!(rc == MOSQ_ERR_NO_CONN && link_.qos() > 0)) mqtt_common::check_mosq(rc, "publish");
    bytes_sent_ += payload.size();
    if (paced_) pacer_.step(payload.size());
    tracker_.add(mid, row.queue_offset, journal_.pending(), payload.size(), connection, payload);
    ++handed_over_;
    journal_.record_now_and_then(tracker_);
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
    if (tags_.line_open()) tags_.flush();
    err_ << util::printf_text("!! line %llu of \"%s\" cannot be sent (",
                              static_cast<unsigned long long>(row.line_number), DATA_FILE)
         << row.why << util::printf_text("); it moved to \"%s\"", TORN_LINES) << std::endl;
    tracker_.add_settled(row.queue_offset, journal_.end());
    ++handed_over_;
  }

  const RunOptions& o_;
  std::ostream& err_;
  Publisher& link_;
  Journal& journal_;
  DeliveryTracker& tracker_;
  TagReport tags_;
  const bool paced_;
  const Clock clock_;
  const std::int64_t start_ns_;
  Pacer pacer_;
  const std::size_t max_open_;
  const std::function<void()> meanwhile_;
  std::optional<util::File> torn_;  // TORN_LINES, opened for the first line set aside
  std::uint64_t bytes_sent_ = 0;
  long long handed_over_ = 0;
};

// How the sending of a run ended.
struct Delivery {
  Confirmed recorded;         // what the temp file holds
  long long handed_over = 0;  // see Sending::handed_over
};

class Run {
 public:
  Run(const RunOptions& options, std::ostream& out, std::ostream& err) : o_(options), out_(out), err_(err) {}

  int main() {
    const trend::RunLock lock = trend::lock_waiting(o_.folder, err_, o_.inherited_lock, o_.lock_wait);
    Settings settings(o_.folder, err_);
    mend_unfinished_line(settings.filter);
    complete_last_rotation(settings.filter);
    DeliveryTracker tracker(settings.conf.qos() == 2);
    const Delivery done = deliver(settings, tracker);
    // Lines set aside count as settled rows of the prefix.
    const long long kept = done.handed_over - static_cast<long long>(done.recorded.rows);
    if (kept > 0) {
      err_ << util::printf_text(
                  "!! %lld of %lld rows not confirmed by the broker; they stay in \"%s\" for the next run", kept,
                  done.handed_over, DATA_FILE)
           << std::endl;
    }
    if (done.recorded.rows > 0) rotate_queue_files(o_.folder, done.recorded, *o_.platform);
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
  void mend_unfinished_line(PayloadFilter& filter) {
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
        filter(entry->json);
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
  void complete_last_rotation(PayloadFilter& filter) {
    std::optional<UnfinishedRotation> left;
    try {
      left = unfinished_rotation(o_.folder, [&filter](std::string_view piece) {
        try {
          filter(split_queue_line(piece)->json);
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

  // Connects, sends the queue and disconnects, each object made when it is
  // needed. A failure on the way is reported here and ends the sending.
  Delivery deliver(Settings& settings, DeliveryTracker& tracker) {
    Delivery done;
    try {
      const mqtt_common::Conf& conf = settings.conf;
      out_ << util::printf_text("## Connecting to \"%s:%d\" ", conf.host().c_str(), conf.port());
      Publisher link(mqtt_common::connect(conf, out_, err_, o_.connect), tracker, conf, o_.max_inflight);
      // Reading and payload making run on the source's thread.
      RowSource queue(o_.folder / DATA_FILE, settings.filter);
      Journal journal(o_.folder / TEMP_DATA, o_.platform->line_end);
      done = send_and_settle(conf, link, queue, journal, tracker);
    } catch (...) {
      report(std::current_exception(), false);
    }
    // From here on a stop request changes nothing: the run is ending.
    if (o_.stop) o_.stop->enter(StopRequest::Phase::after_sending);
    return done;
  }

  // The sending, then: after a failure the rows already handed over still
  // get their acknowledgements for up to the hold time; the disconnect; the
  // journal's last record.
  Delivery send_and_settle(const mqtt_common::Conf& conf, Publisher& link, RowSource& queue, Journal& journal,
                           DeliveryTracker& tracker) {
    if (o_.stop) o_.stop->enter(StopRequest::Phase::sending);
    Sending sending(o_, out_, err_, conf, link, journal, tracker);
    bool failed = false, journal_error_said = false;
    try {
      sending.run(queue);
    } catch (...) {
      failed = true;
      journal_error_said = report(std::current_exception(), sending.tag_line_open()) && journal.error();
    }
    if (o_.stop) o_.stop->enter(StopRequest::Phase::after_sending);
    if (failed && tracker.open() > 0) {
      tracker.wait_all(std::chrono::steady_clock::now() + hold_time(link.qos()),
                       [&] { journal.record(tracker.confirmed()); });
    }
    link.close();
    journal.record(tracker.confirmed());
    journal.close();
    if (journal.error() && !journal_error_said) err_ << journal.error()->what() << std::endl;
    return {journal.recorded(), sending.handed_over()};
  }

  // Reports the failure that ended the sending: "Error in connecting mqtt"
  // for a connection, network or file failure (with the failure's message
  // on standard error, which connect() has printed itself), the failure
  // block for any other. True when it said a file failure's message.
  bool report(const std::exception_ptr& failure, bool tag_line_open) {
    try {
      std::rethrow_exception(failure);
    } catch (const Stopped&) {
      if (tag_line_open) out_ << std::endl;
      err_ << "!! " << util::signal_name(o_.stop->signal()) << ": sending stopped" << std::endl;
    } catch (const mqtt_common::ConnectionFailure&) {
      out_ << "Error in connecting mqtt" << std::endl;
    } catch (const mqtt_common::MqttIoError& e) {
      out_ << "Error in connecting mqtt" << std::endl;
      err_ << e.what() << std::endl;
    } catch (const util::IoError& e) {
      out_ << "Error in connecting mqtt" << std::endl;
      err_ << e.what() << std::endl;
      return true;
    } catch (const std::exception& e) {
      err_ << "===\n=== Uncaught exception!\n===\n" << e.what() << std::endl;
    }
    return false;
  }

  const RunOptions& o_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

int run(const RunOptions& options, std::ostream& out, std::ostream& err) { return Run(options, out, err).main(); }

}  // namespace forwarder
