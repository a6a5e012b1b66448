/*
 * Keeps one process-wide set of atomic figures and renders it as text on demand. Callers count
 * through Get, or by reason through Refused; Text reads the figures back and appends one metric
 * after another to a single string. No lock is taken, so the figures in one output may come from
 * slightly different moments.
 */
#include "server/metrics.h"

#include <cstdio>

namespace kelpin::server::metrics {
namespace {

void Header(std::string& out, const char* name, const char* help, const char* type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// The labels are either empty or a complete set with its braces, pasted straight after the name.
// Ten significant digits keep whole counts below 10^10 exact.
void Value(std::string& out, const char* name, const std::string& labels, double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", v);
  out += name;
  out += labels;
  out += ' ';
  out += text;
  out += '\n';
}

void One(std::string& out, const char* name, const char* help, const char* type, double v) {
  Header(out, name, help, type);
  Value(out, name, "", v);
}

}  // namespace

Figures& Get() {
  static Figures figures;
  return figures;
}

std::string_view RefusalOf(int status) {
  switch (status) {
    case 400:
      return "bad_request";
    case 409:
      return "another_name";
    case 413:
      return "too_large";
    case 422:
      return "not_verified";
    case 429:
      return "rate_limited";
    case 503:
      return "database";
    case 500:
      return "error";
    default:
      return "other";
  }
}

// A reason's slot in refused is its index in kRefusals. An unknown reason counts in the last slot,
// so "other" has to stay last there.
void Refused(std::string_view reason) {
  for (std::size_t i = 0; i < kRefusals.size(); ++i) {
    if (kRefusals[i] == reason) {
      ++Get().refused[i];
      return;
    }
  }
  ++Get().refused[kRefusals.size() - 1];
}

void Histogram::Observe(double seconds) {
  // A bound belongs to its own bucket: 0.0003 s and 0.0005 s both stop at index 2. Anything above
  // 2.0 lands in the extra slot at kBounds.size().
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  ++counts_[i];
  // Whole microseconds let the sum be an integer atomic; adding 0.5 rounds to the nearest.
  sum_micros_ += static_cast<std::uint64_t>(seconds * 1e6 + 0.5);
}

void Histogram::Write(std::string& out, const char* name, const char* help) const {
  Header(out, name, help, "histogram");
  const std::string bucket = std::string(name) + "_bucket";
  // The slots hold separate counts, but the format wants cumulative ones: 1, 0, 2 is written as 1,
  // 1, 3. The final total also serves as _count, so it equals the +Inf bucket even while Observe
  // runs.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i <= kBounds.size(); ++i) {
    total += counts_[i].load();
    char le[32];
    if (i < kBounds.size()) {
      std::snprintf(le, sizeof le, "%g", kBounds[i]);
    } else {
      std::snprintf(le, sizeof le, "+Inf");
    }
    Value(out, bucket.c_str(), std::string("{le=\"") + le + "\"}", static_cast<double>(total));
  }
  Value(out, (std::string(name) + "_sum").c_str(), "", static_cast<double>(sum_micros_.load()) / 1e6);
  Value(out, (std::string(name) + "_count").c_str(), "", static_cast<double>(total));
}

std::string Text() {
  const Figures& f = Get();
  std::string out;
  One(out, "kelpin_rounds_accepted_total", "Rounds replayed, committed and answered 200.", "counter",
      static_cast<double>(f.accepted.load()));
  Header(out, "kelpin_rounds_refused_total", "Rounds sent and refused, by reason.", "counter");
  for (std::size_t i = 0; i < kRefusals.size(); ++i) {
    Value(out, "kelpin_rounds_refused_total", "{reason=\"" + std::string(kRefusals[i]) + "\"}",
          static_cast<double>(f.refused[i].load()));
  }
  f.replay.Write(out, "kelpin_replay_seconds", "Time of one round's replay in a worker.");
  f.commit.Write(out, "kelpin_commit_seconds", "Time of one commit of a batch of rounds.");
  One(out, "kelpin_replay_queue_depth", "Rounds waiting for a replaying worker.", "gauge",
      static_cast<double>(f.replay_queue.load()));
  One(out, "kelpin_commit_queue_depth", "Replayed rounds waiting for their commit.", "gauge",
      static_cast<double>(f.commit_queue.load()));
  One(out, "kelpin_database_failures_total", "Database operations that failed.", "counter",
      static_cast<double>(f.database_failures.load()));
  One(out, "kelpin_workers_replaced_total", "Replaying workers killed or found dead and replaced.", "counter",
      static_cast<double>(f.workers_replaced.load()));
  return out;
}

}  // namespace kelpin::server::metrics
