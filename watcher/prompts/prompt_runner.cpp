/*
 * Runs prompt jobs as agent processes on a fixed pool of slot threads and keeps one record per job
 * for status reporting. submit creates records, announces them, and queues them. slot_loop takes
 * one record at a time and run() launches the process, collects its output into the record, sends
 * throttled updates and sorts the outcome into completed or failed. Records, queue and ended
 * broadcasts share one mutex, while hooks and on_end callbacks run outside it. Finished records
 * stay listed until their whole broadcast has ended and keep_records has passed, and they are
 * pruned on submit and executions.
 */
#include "watcher/prompts/prompt_runner.h"

#include <algorithm>

#include "core/encoding.h"
#include "core/log.h"
#include "core/process.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

// Longer instructions go through standard input: one argument may not exceed 128 KiB on Linux.
constexpr std::size_t kMaxArgument = 100 * 1024;
// A UTF-8 character is at most 4 bytes, so 500 characters need at most 2000 bytes, within 4096.
constexpr std::size_t kHeadBytes = 4096;  // enough for the first 500 characters
constexpr std::size_t kTextChars = 500;

std::string first_chars(const std::string& bytes) {
  // The head may stop mid-character, so the cut tail is dropped and the rest sanitised before 500
  // characters are kept.
  return utf8_prefix(sanitize_utf8(drop_cut_utf8_tail(bytes)), kTextChars);
}

// The tail of a log as valid UTF-8: no half character at either end.
std::string log_text(const std::string& bytes) {
  std::size_t start = 0;
  // A tail cut from the front can begin inside a character. Up to 4 continuation bytes (10xxxxxx)
  // are skipped; a 3-byte character cut after its first byte leaves 2 to skip.
  while (start < bytes.size() && start < 4 &&
         (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
    ++start;
  return sanitize_utf8(drop_cut_utf8_tail(std::string_view(bytes).substr(start)));
}

}  // namespace

struct PromptRunner::Record {
  std::string id;
  PromptJob job;
  std::string status = "queued";
  std::optional<std::string> error;
  std::optional<std::string> output;
  std::string log;       // the last bytes of both outputs
  std::string out_head;  // the first bytes of standard output
  std::string err_head;  // the first bytes of standard error
  bool cancel = false;
  bool log_dirty = false;
  Clock::time_point last_push{};

  // Only "completed" and "failed" are final; "queued" and "running" records can still change.
  bool finished() const { return status == "completed" || status == "failed"; }
};

std::string timeout_text(std::chrono::milliseconds limit) {
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // Whole minutes are shown when they divide evenly: 120000 ms gives "2 minutes", 60000 gives "1
  // minute", 90000 gives "90 seconds". Fractions of a second are truncated, so 500 ms gives "0
  // seconds".
  if (seconds >= 60 && seconds % 60 == 0) {
    long long minutes = seconds / 60;
    return "Timed out after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return "Timed out after " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

PromptRunner::PromptRunner(Hooks hooks, Limits limits) : hooks_(std::move(hooks)), limits_(limits) {
  // At least one slot is started even when limits.slots is 0.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.slots); ++i)
    slots_.emplace_back([this] { slot_loop(); });
}

PromptRunner::~PromptRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The queue is cleared so idle slots exit. A running slot's keep_running sees stopping_ and
    // returns false, and join waits for it.
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : slots_) t.join();
}

std::vector<std::string> PromptRunner::submit(std::vector<PromptJob> jobs) {
  std::vector<std::string> ids;
  std::vector<std::pair<std::shared_ptr<Record>, ojson>> pushes;
  std::vector<std::shared_ptr<Record>> added;
  {
    std::lock_guard lock(mutex_);
    drop_expired(Clock::now());
    for (PromptJob& job : jobs) {
      auto record = std::make_shared<Record>();
      // An 8-character id is redrawn until it differs from every record still kept.
      do {
        record->id = uuid_v4().substr(0, 8);
      } while (std::any_of(records_.begin(), records_.end(),
                           [&](const auto& r) { return r->id == record->id; }));
      record->job = std::move(job);
      records_.push_back(record);
      added.push_back(record);
      ids.push_back(record->id);
      pushes.emplace_back(record, to_json(*record));
    }
  }
  // Every record is announced before any run can start and report "running".
  for (const auto& [r, p] : pushes) push(*r, p);
  {
    std::lock_guard lock(mutex_);
    for (const auto& record : added) {
      // Queueing happens under a second lock: a record cancelled after the announcement is already
      // failed and is not queued, and nothing is queued once stopping.
      if (record->status == "queued" && !stopping_) queue_.push_back(record);
    }
  }
  wake_.notify_all();
  return ids;
}

ojson PromptRunner::executions() {
  std::lock_guard lock(mutex_);
  drop_expired(Clock::now());
  ojson list = ojson::array();
  for (const auto& r : records_) {
    if (r->job.listed) list.push_back(to_json(*r));
  }
  return list;
}

std::size_t PromptRunner::cancel_execution(const std::string& execution_id) {
  return cancel_where([&](const Record& r) { return r.id == execution_id; });
}

std::size_t PromptRunner::cancel_broadcast(const std::string& broadcast_guid) {
  return cancel_where([&](const Record& r) { return r.job.broadcast_guid == broadcast_guid; });
}

std::size_t PromptRunner::cancel_where(const std::function<bool(const Record&)>& match) {
  std::size_t count = 0;
  std::vector<std::pair<std::shared_ptr<Record>, ojson>> pushes;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (const auto& r : records_) {
      // Finished or already-flagged records are skipped, so the count covers new cancellations
      // only.
      if (r->finished() || r->cancel || !match(*r)) continue;
      ++count;
      r->cancel = true;
      // A running record is only flagged; its keep_running returns false, and run() reports the
      // end.
      if (r->status != "queued") continue;  // its slot ends the process and reports
      std::erase(queue_, r);
      r->status = "failed";
      r->error = "Cancelled";
      note_end(*r, now);
      pushes.emplace_back(r, to_json(*r));
    }
  }
  for (const auto& [r, p] : pushes) {
    push(*r, p);
    // on_end also fires for queued jobs cancelled here, with the same final status that was
    // pushed.
    if (r->job.on_end) r->job.on_end(p);
  }
  return count;
}

void PromptRunner::slot_loop() {
  while (true) {
    std::shared_ptr<Record> record;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // stopping_ is checked before the queue, so a slot exits even if records remain queued.
      if (stopping_) return;
      record = queue_.front();
      queue_.pop_front();
      record->status = "running";
      record->last_push = Clock::now();
    }
    run(record);
  }
}

void PromptRunner::run(const std::shared_ptr<Record>& r) {
  const PromptJob& job = r->job;
  // The "running" status is sent before the process starts, from a copy taken under the lock.
  push(*r, [&] {
    std::lock_guard lock(mutex_);
    return to_json(*r);
  }());

  ProcessOptions o;
  o.argv = {job.agent, "-p", "--dangerously-skip-permissions"};
  // Text up to 100 KiB goes as the last argument; longer text goes to standard input.
  if (job.prompt_text.size() <= kMaxArgument) {
    o.argv.push_back(job.prompt_text);
  } else {
    o.stdin_data = job.prompt_text;
  }
  o.cwd = job.project_path;
  o.timeout = job.time_limit;
  o.on_output = [&](std::string_view piece, bool is_err) {
    std::lock_guard lock(mutex_);
    std::string& head = is_err ? r->err_head : r->out_head;
    // Each stream's head keeps its first 4096 bytes, while log keeps only the last log_tail_bytes
    // of both streams interleaved.
    if (head.size() < kHeadBytes) head.append(piece.substr(0, kHeadBytes - head.size()));
    r->log.append(piece);
    if (r->log.size() > limits_.log_tail_bytes)
      r->log.erase(0, r->log.size() - limits_.log_tail_bytes);
    r->log_dirty = true;
  };
  o.keep_running = [&] {
    std::optional<ojson> due;
    bool go_on;
    {
      std::lock_guard lock(mutex_);
      go_on = !r->cancel && !stopping_;
      const auto now = Clock::now();
      // A log update is sent only when new output has arrived and at least push_every has passed
      // since the last push.
      if (go_on && r->log_dirty && now - r->last_push >= limits_.push_every) {
        r->log_dirty = false;
        r->last_push = now;
        due = to_json(*r);
      }
    }
    if (due) push(*r, *due);
    return go_on;
  };
  ProcessResult result = run_process(o);

  bool succeeded = false;
  {
    std::lock_guard lock(mutex_);
    // The outcome is decided in order: cancelled, agent not found, failed to start, timed out,
    // exit 0. A non-zero exit uses the start of standard error, or "Exit status N" when it is
    // empty.
    if (result.stopped) {
      r->error = "Cancelled";
    } else if (result.not_found) {
      r->error = job.agent + " CLI not found";
    } else if (!result.started) {
      r->error = first_chars(result.error);
    } else if (result.timed_out) {
      r->error = timeout_text(job.time_limit);
    } else if (result.exit_code == 0) {
      succeeded = true;
    } else {
      std::string err = first_chars(r->err_head);
      r->error = err.empty() ? "Exit status " + std::to_string(result.exit_code) : err;
    }
  }
  // The succeeded hook runs before the record turns "completed", so its file move comes before the
  // final status push; unlisted jobs skip it.
  if (succeeded && job.listed && hooks_.succeeded) hooks_.succeeded(job);
  ojson final_status;
  {
    std::lock_guard lock(mutex_);
    r->status = succeeded ? "completed" : "failed";
    if (succeeded) r->output = first_chars(r->out_head);
    if (!succeeded)
      log_warning("Prompt " + r->id + " failed in " + job.project_path.string() + ": " + *r->error);
    note_end(*r, Clock::now());
    final_status = to_json(*r);
  }
  push(*r, final_status);
  // on_end gets the same final status as the push, and finished is called after it for every run.
  if (job.on_end) job.on_end(final_status);
  if (hooks_.finished) hooks_.finished();
}

ojson PromptRunner::to_json(const Record& r) const {
  ojson o = ojson::object();
  o["execution_id"] = r.id;
  o["broadcast_guid"] = r.job.broadcast_guid;
  o["project_path"] = r.job.project_path.string();
  o["project_name"] = r.job.project_path.filename().string();
  o["prompt_file"] = r.job.prompt_file.string();
  o["status"] = r.status;
  o["error"] = r.error ? ojson(*r.error) : ojson(nullptr);
  o["output"] = r.output ? ojson(*r.output) : ojson(nullptr);
  o["log"] = log_text(r.log);
  return o;
}

void PromptRunner::note_end(const Record& record, Clock::time_point now) {
  const std::string& guid = record.job.broadcast_guid;
  for (const auto& r : records_) {
    // A broadcast counts as ended only when none of its records is still queued or running;
    // callers set the final status before calling this.
    if (r->job.broadcast_guid == guid && !r->finished()) return;
  }
  ended_broadcasts_.emplace_back(guid, now);
}

void PromptRunner::drop_expired(Clock::time_point now) {
  std::erase_if(ended_broadcasts_, [&](const auto& ended) {
    // Once keep_records has passed since a broadcast ended, its finished records and its ended
    // entry are dropped together.
    if (now - ended.second < limits_.keep_records) return false;
    std::erase_if(records_, [&](const auto& r) {
      return r->job.broadcast_guid == ended.first && r->finished();
    });
    return true;
  });
}

void PromptRunner::push(const Record& record, const ojson& status) {
  // Unlisted jobs are never pushed, and executions() leaves them out as well.
  if (record.job.listed && hooks_.push) hooks_.push(status);
}

}  // namespace ostrel
