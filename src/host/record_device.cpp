#include "host/record_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/filelock.h"
#include "pc/machine.h"
#include "pc/runerror.h"
#include "pc/timing.h"

namespace kelpin {

namespace {

bool IsName(const char* name, const char* file) { return std::strcmp(name, file) == 0; }

// A replay that has not reached its round's deal after this many polls never
// will (the opening takes a handful).
constexpr std::uint32_t kMaxOpeningPolls = 100'000;

}  // namespace

TimeOfDay TimeOfDayOf(std::uint32_t hundredths) {
  TimeOfDay t;
  t.hundredths = static_cast<int>(hundredths % 100);
  t.seconds = static_cast<int>(hundredths / 100 % 60);
  t.minutes = static_cast<int>(hundredths / 6000 % 60);
  t.hours = static_cast<int>(hundredths / 360000 % 24);
  return t;
}

FileRead ReadRegularFile(const char* path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? FileRead::kMissing : FileRead::kOther;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return FileRead::kOther;
  }
  // Room for the size it has now and one byte more, so that a file that
  // grows while it is read is seen to pass the limit; more as it grows.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      bytes.clear();
      return FileRead::kOther;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > limit) {
      ::close(fd);
      bytes.clear();
      return FileRead::kOther;
    }
  }
  ::close(fd);
  bytes.resize(done);
  return FileRead::kOk;
}

// --- recording ------------------------------------------------------------------

RecordingDevice::RecordingDevice(Device& inner, std::string version, Sink sink, Dropped dropped)
    : inner_(inner), version_(std::move(version)), sink_(std::move(sink)), dropped_(std::move(dropped)) {
  outer_tap_ = CurrentInputTap();
  SetInputTap(this);
}

RecordingDevice::~RecordingDevice() {
  HandOver();
  SetInputTap(outer_tap_);
}

void RecordingDevice::HandOver() {
  for (const auto& [round, bytes] : finished_)
    if (sink_) sink_(round, bytes);
  finished_.clear();
}

bool RecordingDevice::HasMouse() {
  mouse_ = inner_.HasMouse();
  return mouse_;
}

TimeOfDay RecordingDevice::LocalTime() {
  if (!first_deal_) return inner_.LocalTime();
  const std::uint32_t deal = *first_deal_;
  first_deal_.reset();
  return TimeOfDayOf(deal);
}

void RecordingDevice::PumpEvents() {
  ++poll_;
  in_poll_ = true;
  inner_.PumpEvents();
  in_poll_ = false;
}

// The input wait sleeps 50 ms a poll, the paced drawing of a deal or the
// shower a frame at most: a finished round is handed over in the first.
constexpr std::uint32_t kInputWaitMicros = 40'000;

void RecordingDevice::Sleep(std::uint32_t microseconds) {
  SleepStarts(microseconds);
  inner_.Sleep(microseconds);
  SleepEnded();
}

void RecordingDevice::SleepStarts(std::uint32_t microseconds) {
  if (!finished_.empty() && microseconds >= kInputWaitMicros) HandOver();
  ++poll_;
  in_poll_ = true;
}

void RecordingDevice::SleepEnded() { in_poll_ = false; }

// Input that comes outside a poll (while the window presents, say) is the
// program's to see at the next one.
void RecordingDevice::Keep(const Recording::Event& e) {
  if (!open_ || overflow_) return;
  if (round_.events.size() >= kMaxEvents) {
    overflow_ = true;
    return;
  }
  Recording::Event kept = e;
  kept.poll = in_poll_ ? poll_ : poll_ + 1;
  round_.events.push_back(kept);
}

bool RecordingDevice::Key(std::uint8_t character, std::uint8_t scan) {
  if (outer_tap_ != nullptr && !outer_tap_->Key(character, scan)) return false;
  Recording::Event e;
  e.kind = Recording::Event::Kind::kKey;
  e.character = character;
  e.scan = scan;
  Keep(e);
  return true;
}

bool RecordingDevice::ButtonReleased(int button, int x, int y) {
  if (outer_tap_ != nullptr && !outer_tap_->ButtonReleased(button, x, y)) return false;
  // What the driver would keep of it: a known button, clamped to the screen.
  if (button < 0 || button > 2) return true;
  Recording::Event e;
  e.kind = Recording::Event::Kind::kRelease;
  e.button = static_cast<std::uint8_t>(button);
  e.x = static_cast<std::uint16_t>(x < 0 ? 0 : x >= kScreenWidth ? kScreenWidth - 1 : x);
  e.y = static_cast<std::uint16_t>(y < 0 ? 0 : y >= kScreenHeight ? kScreenHeight - 1 : y);
  Keep(e);
  return true;
}

bool RecordingDevice::Break() {
  if (outer_tap_ != nullptr && !outer_tap_->Break()) return false;
  Recording::Event e;
  e.kind = Recording::Event::Kind::kBreak;
  Keep(e);
  return true;
}

bool RecordingDevice::CloseRequested() {
  if (outer_tap_ != nullptr && !outer_tap_->CloseRequested()) return false;
  Recording::Event e;
  e.kind = Recording::Event::Kind::kClose;
  Keep(e);
  return true;
}

std::optional<FileImage> RecordingDevice::ReadFile(const char* name) {
  if (std::optional<FileImage> inner = inner_.ReadFile(name)) {
    // A sheet the device under us keeps (the page's built-in one) is the
    // sheet of the round all the same.
    if (IsName(name, kSheetFileName) && inner->exists) sheet_hash_ = HashBytes(inner->bytes);
    return inner;
  }
  const bool table = IsName(name, kTableFileName);
  if (!table && !IsName(name, kSheetFileName)) return std::nullopt;
  std::vector<std::uint8_t>& bytes = table ? read_image_ : sheet_;
  const FileRead read = ReadRegularFile(name, table ? kMaxTableBytes : kMaxSheetBytes, bytes);
  if (read == FileRead::kOther) {
    // The program meets the file on its own; what it read cannot be kept.
    if (table) table_unknown_ = true;
    return std::nullopt;
  }
  if (!table) {
    sheet_hash_ = HashBytes(bytes);
    return FileImage{read == FileRead::kOk, bytes};
  }
  Recording::TableImage image{read == FileRead::kOk, bytes};
  if (!table_) table_ = image;
  if (open_) {
    if (round_.tables.size() >= kMaxTableImages)
      overflow_ = true;
    else
      round_.tables.push_back(image);
  }
  return FileImage{image.exists, read_image_};
}

bool RecordingDevice::TakeSave(const char* name, std::span<const std::uint8_t> bytes) {
  if (inner_.TakeSave(name, bytes)) return true;
  if (IsName(name, kTableFileName)) save_pending_ = true;
  return false;
}

void RecordingDevice::Saved(const char* name, std::span<const std::uint8_t> bytes) {
  inner_.Saved(name, bytes);
  if (!IsName(name, kTableFileName)) return;
  save_pending_ = false;
  table_ = Recording::TableImage{true, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  if (bytes.size() > kMaxTableBytes) table_unknown_ = true;
}

void RecordingDevice::NoteRound(const RoundNote& note) {
  inner_.NoteRound(note);
  switch (note.kind) {
    case RoundNote::Kind::kDeal: {
      if (open_) Finish(Recording::End::kDealtAgain, note);
      round_ = Recording{};
      round_.version = version_;
      round_.mouse = mouse_;
      round_.opening = !dealt_before_    ? Recording::Opening::kStart
                       : note.reshuffled ? Recording::Opening::kNew
                                         : Recording::Opening::kReplay;
      round_.deal = note.deal;
      round_.random_state = note.random_state;
      round_.sheet_hash = sheet_hash_;
      // A round after the first finds the table as the program holds it; the
      // first reads it in the round, after its deal.
      if (dealt_before_ && table_) round_.tables.push_back(*table_);
      round_.pending = SavePendingInput();
      dealt_before_ = true;
      open_ = true;
      overflow_ = false;
      save_pending_ = false;
      poll_ = 0;
      break;
    }
    case RoundNote::Kind::kLastChip:
    case RoundNote::Kind::kNameEntry:
      break;
    case RoundNote::Kind::kRoundOver:
      if (open_) Finish(Recording::End::kComplete, note);
      break;
    case RoundNote::Kind::kProgramEnd:
      if (open_) {
        if (save_pending_) round_.save_failure = static_cast<std::uint8_t>(note.exit_code);
        Finish(Recording::End::kProgramEnd, note);
      }
      HandOver();
      break;
  }
}

void RecordingDevice::Finish(Recording::End end, const RoundNote& note) {
  open_ = false;
  round_.end = end;
  round_.end_poll = poll_;
  round_.score = note.score;
  round_.chips_left = static_cast<std::uint16_t>(note.chips_left < 0 ? 0 : note.chips_left);
  round_.entry_place = static_cast<std::uint8_t>(end == Recording::End::kComplete ? note.entry_place : 0);
  if (end == Recording::End::kComplete) round_.entry_name.assign(note.entry_name.begin(), note.entry_name.end());
  round_.exit_code = static_cast<std::uint8_t>(note.exit_code);
  round_.screen_hash = HashScreen(g_video.pixels);
  if (round_.tables.empty()) round_.tables.push_back(table_.value_or(Recording::TableImage{}));
  if (table_unknown_) return Drop("the Top Ten file could not be kept with it");
  if (overflow_ || poll_ > kMaxPolls) return Drop("it was longer than a recording holds");
  std::vector<std::uint8_t> bytes = EncodeRecording(round_);
  if (bytes.size() > kMaxRecordingBytes) return Drop("it was longer than a recording holds");
  finished_.emplace_back(std::move(round_), std::move(bytes));
}

void RecordingDevice::Drop(const std::string& why) {
  if (dropped_) dropped_(why);
}

// --- replay ----------------------------------------------------------------------

namespace {
// A replay's saves write nothing, so they lock nothing either: no folder of
// the host's is locked (and waited for) for a table that stays in memory.
int NoLock(const char*, int) { return 0; }
void NoRelease(int) {}
}  // namespace

ReplayDevice::ReplayDevice(Device& inner, const Recording& recording, Options options)
    : inner_(inner), rec_(recording), options_(options) {
  outer_tap_ = CurrentInputTap();
  SetInputTap(this);
  SetLockCalls({NoLock, NoRelease});
}

ReplayDevice::~ReplayDevice() {
  SetLockCalls(HostLockCalls());
  SetInputTap(outer_tap_);
}

// The live host's keys and clicks are the viewer's, not the round's.
bool ReplayDevice::Key(std::uint8_t, std::uint8_t) {
  if (!delivering_) viewer_input_ = true;
  return delivering_;
}
bool ReplayDevice::ButtonReleased(int, int, int) {
  if (!delivering_) viewer_input_ = true;
  return delivering_;
}
bool ReplayDevice::Break() {
  if (!delivering_) result_.viewer_stopped = true;
  return true;
}
bool ReplayDevice::CloseRequested() {
  if (!delivering_) result_.viewer_stopped = true;
  return true;
}

TimeOfDay ReplayDevice::LocalTime() { return TimeOfDayOf(rec_.deal); }

std::optional<FileImage> ReplayDevice::ReadFile(const char* name) {
  if (IsName(name, kTableFileName)) {
    if (rec_.tables.empty()) return FileImage{};
    const Recording::TableImage& t = rec_.tables[std::min(table_reads_, rec_.tables.size() - 1)];
    ++table_reads_;
    return FileImage{t.exists, t.bytes};
  }
  if (!IsName(name, kSheetFileName)) return std::nullopt;
  if (options_.sheet) {
    sheet_hash_ = options_.sheet_hash ? *options_.sheet_hash : HashBytes(*options_.sheet);
    sheet_read_ = true;
    return FileImage{true, *options_.sheet};
  }
  if (ReadRegularFile(name, kMaxSheetBytes, sheet_) != FileRead::kOk) return std::nullopt;
  sheet_hash_ = HashBytes(sheet_);
  sheet_read_ = true;
  return FileImage{true, sheet_};
}

bool ReplayDevice::TakeSave(const char* name, std::span<const std::uint8_t> bytes) {
  if (!IsName(name, kTableFileName)) return true;
  // The save failed when the round was played: it fails again, quietly.
  if (rec_.save_failure != 0 && phase_ == Phase::kRound) EndProgram(rec_.save_failure);
  result_.saved_table.emplace(bytes.begin(), bytes.end());
  return true;
}

void ReplayDevice::EnterRound() {
  phase_ = Phase::kRound;
  RestorePendingInput(rec_.pending);
  SetRandomSeed(rec_.random_state);
  poll_ = 0;
  next_event_ = 0;
}

void ReplayDevice::NoteRound(const RoundNote& note) {
  inner_.NoteRound(note);
  switch (phase_) {
    case Phase::kOpening:
      if (note.kind != RoundNote::Kind::kDeal) return;
      if (rec_.opening == Recording::Opening::kStart || deals_seen_) return EnterRound();
      // The start-up's deal: the round began with New or Replay, so that key
      // opens it, from the same place in the main loop.
      deals_seen_ = true;
      opening_key_due_ = true;
      return;
    case Phase::kRound:
      // The last chip and the name entry are within the round.
      if (note.kind == RoundNote::Kind::kLastChip || note.kind == RoundNote::Kind::kNameEntry) return;
      if (note.kind == RoundNote::Kind::kDeal) {
        Finish(Recording::End::kDealtAgain, note);
        Stop();
      }
      if (note.kind == RoundNote::Kind::kRoundOver) {
        Finish(Recording::End::kComplete, note);
        Stop();
      }
      // The program is ending already: nothing to stop.
      Finish(Recording::End::kProgramEnd, note);
      return;
    case Phase::kDone:
      return;
  }
}

void ReplayDevice::Finish(Recording::End end, const RoundNote& note) {
  phase_ = Phase::kDone;
  viewer_input_ = false;
  Result& r = result_;
  r.finished = true;
  r.end = end;
  r.end_poll = poll_;
  r.score = note.score;
  r.chips_left = note.chips_left;
  r.entry_place = end == Recording::End::kComplete ? note.entry_place : 0;
  if (end == Recording::End::kComplete) r.entry_name.assign(note.entry_name.begin(), note.entry_name.end());
  r.screen_compared = sheet_read_ && sheet_hash_ == rec_.sheet_hash;
  PresentIfChanged();
  if (r.viewer_stopped) {
    r.matches = false;
    r.problem = "the replay was stopped before its end";
    return;
  }
  std::string differs;
  if (end != rec_.end)
    differs = "the round ends another way";
  else if (r.end_poll != rec_.end_poll)
    differs = "the round ends at another moment";
  else if (r.score != rec_.score)
    differs = "the score differs";
  else if (r.chips_left != rec_.chips_left)
    differs = "the chips laid differ";
  else if (r.entry_place != rec_.entry_place || r.entry_name != rec_.entry_name)
    differs = "the Top Ten entry differs";
  else if (end == Recording::End::kProgramEnd && note.exit_code != rec_.exit_code)
    differs = "the exit differs";
  else if (r.screen_compared && HashScreen(g_video.pixels) != rec_.screen_hash)
    differs = "the final screen differs";
  r.matches = differs.empty();
  r.problem = differs;
}

void ReplayDevice::Stop() { EndProgram(0); }

void ReplayDevice::Poll() {
  if (phase_ == Phase::kOpening) {
    if (opening_key_due_) {
      opening_key_due_ = false;
      delivering_ = true;
      HostKey(rec_.opening == Recording::Opening::kNew ? 'n' : 'a', 0);
      delivering_ = false;
    }
    if (++opening_polls_ > kMaxOpeningPolls) {
      phase_ = Phase::kDone;
      result_.finished = true;
      result_.problem = "the round never began";
      Stop();
    }
    return;
  }
  if (phase_ != Phase::kRound) return;
  ++poll_;
  if (poll_ > rec_.end_poll) {
    // The program goes on where the recording says the round had ended.
    phase_ = Phase::kDone;
    result_.finished = true;
    result_.end_poll = poll_;
    result_.problem = "the round does not end where the recording does";
    Stop();
  }
  delivering_ = true;
  while (next_event_ < rec_.events.size() && rec_.events[next_event_].poll == poll_) {
    const Recording::Event& e = rec_.events[next_event_++];
    switch (e.kind) {
      case Recording::Event::Kind::kKey:
        HostKey(e.character, e.scan);
        break;
      case Recording::Event::Kind::kRelease:
        HostButtonReleased(e.button, e.x, e.y);
        break;
      case Recording::Event::Kind::kBreak:
        HostBreak();
        break;
      case Recording::Event::Kind::kClose:
        HostCloseRequested();
        break;
    }
  }
  delivering_ = false;
}

void ReplayDevice::PumpEvents() {
  Poll();
  inner_.PumpEvents();
}

void ReplayDevice::Sleep(std::uint32_t microseconds) {
  if (const std::optional<std::uint32_t> wait = SleepStarts(microseconds))
    inner_.Sleep(*wait);
  else
    inner_.PumpEvents();
}

std::optional<std::uint32_t> ReplayDevice::SleepStarts(std::uint32_t microseconds) {
  Poll();
  if (options_.speed == 0) return std::nullopt;
  return microseconds / options_.speed;
}

}  // namespace kelpin
