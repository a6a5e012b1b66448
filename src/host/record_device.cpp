#include "host/record_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "pc/console.h"
#include "pc/filelock.h"
#include "pc/machine.h"
#include "pc/mouse.h"
#include "pc/runerror.h"
#include "pc/timing.h"

namespace kelpin {

namespace {

bool IsName(const char* name, const char* file) { return std::strcmp(name, file) == 0; }

// A replay that has not reached its round's deal after this many polls never
// will (the opening takes a handful).
constexpr std::uint32_t kMaxOpeningPolls = 100'000;
// Shorter waits than this are left to the next (see SleepStarts).
constexpr std::uint64_t kShortestWaitMicros = 2000;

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
  // A key the full buffer drops never reaches the program.
  if (KeyBufferFull()) return true;
  Recording::Event e;
  e.kind = Recording::Event::Kind::kKey;
  e.character = character;
  // The program reads a key's scan code only where it has no character.
  e.scan = character == 0 ? scan : 0;
  Keep(e);
  return true;
}

bool RecordingDevice::ButtonReleased(int button, int x, int y) {
  if (outer_tap_ != nullptr && !outer_tap_->ButtonReleased(button, x, y)) return false;
  // What the driver would keep of it and the game asks for (the left and
  // right buttons, with a mouse there), clamped to the screen.
  if (button < 0 || static_cast<std::size_t>(button) >= kReadButtons || !mouse_) return true;
  // The driver still holds a release of this button that no query took: this
  // one's position replaces that one's, which no query will ever see.
  if (open_ && !overflow_ && ReleasesWaiting(button) > 0) ForgetLastPosition(static_cast<std::uint8_t>(button));
  Recording::Event e;
  e.kind = Recording::Event::Kind::kRelease;
  e.button = static_cast<std::uint8_t>(button);
  e.x = static_cast<std::uint16_t>(x < 0 ? 0 : x >= kScreenWidth ? kScreenWidth - 1 : x);
  e.y = static_cast<std::uint16_t>(y < 0 ? 0 : y >= kScreenHeight ? kScreenHeight - 1 : y);
  Keep(e);
  return true;
}

void RecordingDevice::ForgetLastPosition(std::uint8_t button) {
  for (auto e = round_.events.rbegin(); e != round_.events.rend(); ++e) {
    if (e->kind == Recording::Event::Kind::kRelease && e->button == button) {
      e->x = e->y = 0;
      return;
    }
  }
  // None in the round yet: the release was waiting at the deal.
  round_.pending.buttons[button].x = round_.pending.buttons[button].y = 0;
}

// The keys still in the buffer and the releases no query took when the round
// ends never reached the program in it: they are the next round's waiting
// input, none of this one's. The buffer holds the newest keys, and a button's
// count is of its newest releases.
void RecordingDevice::DropUntaken() {
  const PendingInput left = SavePendingInput();
  int keys = left.key_count;
  std::array<int, kReadButtons> releases{};
  for (std::size_t b = 0; b < kReadButtons; ++b) releases[b] = mouse_ ? left.buttons[b].releases : 0;
  for (std::size_t i = round_.events.size(); i > 0; --i) {
    const Recording::Event& e = round_.events[i - 1];
    int* untaken = e.kind == Recording::Event::Kind::kKey       ? &keys
                   : e.kind == Recording::Event::Kind::kRelease ? &releases[e.button]
                                                                : nullptr;
    if (untaken == nullptr || *untaken == 0) continue;
    --*untaken;
    round_.events.erase(round_.events.begin() + static_cast<long>(i - 1));
  }
  // More than the round handed over: the newest of those waiting at the deal.
  round_.pending.key_count = std::max(0, round_.pending.key_count - keys);
  for (int k = round_.pending.key_count; k < kKeyBufferSize; ++k) round_.pending.keys[static_cast<std::size_t>(k)] = {};
  for (std::size_t b = 0; b < kReadButtons; ++b)
    if (releases[b] > 0) round_.pending.buttons[b] = {};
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
  const bool table = IsName(name, kTableFileName);
  std::optional<FileImage> inner = inner_.ReadFile(name);
  if (!table && !IsName(name, kSheetFileName)) return inner;
  if (!table) {
    // A sheet the device under us keeps (the page's built-in one, a replay's)
    // is the sheet of the round all the same.
    if (inner) {
      if (inner->exists) sheet_hash_ = HashBytes(inner->bytes);
      return inner;
    }
    const FileRead read = ReadRegularFile(name, kMaxSheetBytes, sheet_);
    if (read == FileRead::kOther) return std::nullopt;  // the program meets the file on its own
    sheet_hash_ = HashBytes(sheet_);
    return FileImage{read == FileRead::kOk, sheet_};
  }
  Recording::TableImage image;
  if (inner) {
    // A table the device under us answers (a replay's) is kept as handed over.
    image.exists = inner->exists;
    image.bytes.assign(inner->bytes.begin(), inner->bytes.end());
    if (image.bytes.size() > kMaxTableBytes) table_unknown_ = true;
  } else {
    const FileRead read = ReadRegularFile(name, kMaxTableBytes, read_image_);
    if (read == FileRead::kOther) {
      // The program meets the file on its own; what it read cannot be kept.
      table_unknown_ = true;
      return std::nullopt;
    }
    image.exists = read == FileRead::kOk;
    image.bytes = read_image_;
  }
  // What the program reads again after its save only says how the file reads
  // at the next save, which comes in another round (and that one begins with
  // the table as saved): within the round nothing can tell it from the saved
  // table, which it is kept as.
  const bool as_saved = saved_in_round_ && table_;
  if (as_saved) image = *table_;
  reading_held_image_ = !table_;
  reading_round_image_.reset();
  if (!table_) table_ = image;
  if (open_) {
    if (round_.tables.size() >= kMaxTableImages) {
      overflow_ = true;
    } else {
      // (The table as saved is kept whole, whatever the reader takes of the file.)
      if (!as_saved) reading_round_image_ = round_.tables.size();
      round_.tables.push_back(image);
    }
  }
  if (inner) return inner;
  return FileImage{image.exists, read_image_};
}

bool RecordingDevice::TakeSave(const char* name, std::span<const std::uint8_t> bytes) {
  const bool table = IsName(name, kTableFileName);
  // A save that ends the program before it is through (a full disk) failed.
  if (table) save_pending_ = true;
  if (!inner_.TakeSave(name, bytes)) return false;
  // The device under us took it (a replay): as good as written.
  if (table) KeepSaved(bytes);
  return true;
}

void RecordingDevice::Saved(const char* name, std::span<const std::uint8_t> bytes) {
  inner_.Saved(name, bytes);
  if (IsName(name, kTableFileName)) KeepSaved(bytes);
}

// What the program's reader never took of the table (past its ten records,
// after a byte 26 or a malformed number) cannot change what it does: it is
// not kept.
void RecordingDevice::FileTaken(const char* name, std::size_t bytes) {
  inner_.FileTaken(name, bytes);
  if (!IsName(name, kTableFileName)) return;
  auto cut = [bytes](Recording::TableImage& image) {
    if (image.bytes.size() > bytes) image.bytes.resize(bytes);
  };
  if (reading_round_image_ && *reading_round_image_ < round_.tables.size()) cut(round_.tables[*reading_round_image_]);
  if (reading_held_image_ && table_) cut(*table_);
  reading_round_image_.reset();
  reading_held_image_ = false;
}

void RecordingDevice::KeepSaved(std::span<const std::uint8_t> bytes) {
  save_pending_ = false;
  saved_in_round_ = open_;
  table_ = Recording::TableImage{true, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  if (bytes.size() > kMaxTableBytes) table_unknown_ = true;
}

// The round that ends is finished before the device under us hears of it (a
// replay ends the program there); a new one is opened after it (a replay puts
// back the input and the generator's state the round found).
void RecordingDevice::NoteRound(const RoundNote& note) {
  switch (note.kind) {
    case RoundNote::Kind::kDeal: {
      if (open_) Finish(Recording::End::kDealtAgain, note);
      inner_.NoteRound(note);
      round_ = Recording{};
      reading_round_image_.reset();
      round_.version = version_;
      round_.mouse = mouse_;
      round_.opening = !dealt_before_    ? Recording::Opening::kStart
                       : note.reshuffled ? Recording::Opening::kNew
                                         : Recording::Opening::kReplay;
      round_.deal = note.deal;
      round_.random_state = RandomSeed();
      round_.sheet_hash = sheet_hash_;
      // A round after the first finds the table as the program holds it; the
      // first reads it in the round, after its deal.
      if (dealt_before_ && table_) round_.tables.push_back(*table_);
      round_.pending = SavePendingInput();
      ClearUnreadPending(round_.pending);
      dealt_before_ = true;
      open_ = true;
      overflow_ = false;
      save_pending_ = false;
      saved_in_round_ = false;
      poll_ = 0;
      break;
    }
    case RoundNote::Kind::kLastChip:
    case RoundNote::Kind::kNameEntry:
      // Within the round: nothing to record, but the device under us keeps
      // its cell cursor off the shower and the name entry by them.
      inner_.NoteRound(note);
      break;
    case RoundNote::Kind::kRoundOver:
      if (open_) Finish(Recording::End::kComplete, note);
      inner_.NoteRound(note);
      break;
    case RoundNote::Kind::kProgramEnd:
      if (open_) {
        if (save_pending_) round_.save_failure = static_cast<std::uint8_t>(note.exit_code);
        Finish(Recording::End::kProgramEnd, note);
      }
      inner_.NoteRound(note);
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
  // A complete round's entry, or the one whose save ended the program.
  if (end != Recording::End::kDealtAgain) {
    round_.entry_place = static_cast<std::uint8_t>(note.entry_place);
    round_.entry_name.assign(note.entry_name.begin(), note.entry_name.end());
  }
  round_.exit_code = static_cast<std::uint8_t>(note.exit_code);
  round_.screen_hash = HashScreen(g_video.pixels);
  if (!overflow_) DropUntaken();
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
  // A Replay lays the deck again with the generator as the last round left
  // it; at the start and after New the shuffle set it, as the replay's did.
  if (rec_.opening == Recording::Opening::kReplay) SetRandomSeed(rec_.random_state);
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
  // A complete round's entry, or the one whose save ended the program.
  if (end != Recording::End::kDealtAgain) {
    r.entry_place = note.entry_place;
    r.entry_name.assign(note.entry_name.begin(), note.entry_name.end());
  }
  r.ended = true;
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

// The round's own time runs `speed` times as fast as the host's, by a clock
// of the replay's: each sleep waits until the moment the round's time says,
// so that a wait too short for the host to make (a window waits a millisecond
// at least) is made up by the next one instead of adding up, and a host that
// falls behind catches up by not waiting at all.
std::optional<std::uint32_t> ReplayDevice::SleepStarts(std::uint32_t microseconds) {
  Poll();
  if (options_.speed == 0) return std::nullopt;
  const std::uint64_t now = inner_.MonotonicMicros();
  if (!paced_) {
    paced_ = true;
    pace_start_ = now;
  }
  round_micros_ += microseconds;
  const std::uint64_t due = pace_start_ + round_micros_ / options_.speed;
  if (due < now + kShortestWaitMicros) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(due - now, UINT32_MAX));
}

// --- a replay recorded again ------------------------------------------------------

ReplayCheck::ReplayCheck(Device& host, const Recording& recording, ReplayDevice::Options options)
    : rec_(recording),
      replay_(host, recording, options),
      recorder_(replay_, std::string(kProgramVersion),
                [this](const Recording& round, std::span<const std::uint8_t>) { rounds_.push_back(round); }, {}) {}

const ReplayDevice::Result& ReplayCheck::Conclude() {
  recorder_.HandOverNow();
  result_ = replay_.Outcome();
  recorded_.clear();
  // The replay's first round is the start-up's; a round that began with New
  // or Replay is its second.
  const std::size_t index = rec_.opening == Recording::Opening::kStart ? 0 : 1;
  if (!result_.ended || result_.viewer_stopped || index >= rounds_.size()) return result_;
  Recording again = rounds_[index];
  if (!result_.screen_compared) {
    again.sheet_hash = rec_.sheet_hash;
    again.screen_hash = rec_.screen_hash;
  }
  recorded_ = EncodeRecording(again);
  again.version = rec_.version;
  // An earlier version wrote the input as it came, also what the program could
  // never see (a key the full buffer dropped, the position of a release that a
  // later one replaced before any query, a Top Ten file's bytes past what its
  // reader took): its round's input is taken as the replay consumed it (the
  // round ends at the poll it states, so every piece of it was handed over).
  Recording earlier;
  if (rec_.version != kProgramVersion) {
    earlier = rec_;
    earlier.pending = again.pending;
    earlier.events = again.events;
    // And its Top Ten images as far as the program's reader took them, those
    // read after the save as the table saved.
    for (std::size_t i = 0; i < earlier.tables.size() && i < again.tables.size(); ++i) {
      std::vector<std::uint8_t>& bytes = earlier.tables[i].bytes;
      const std::vector<std::uint8_t>& taken = again.tables[i].bytes;
      if ((taken.size() < bytes.size() && std::equal(taken.begin(), taken.end(), bytes.begin())) ||
          (i > 0 && result_.saved_table && again.tables[i].exists && taken == *result_.saved_table))
        earlier.tables[i] = again.tables[i];
    }
  }
  // The field the recording states otherwise says best what was changed.
  const std::string differs = RecordingDifference(rec_.version != kProgramVersion ? earlier : rec_, again);
  if (!differs.empty()) {
    result_.matches = false;
    result_.problem = differs + " differs from the replay's";
  }
  return result_;
}

}  // namespace kelpin
