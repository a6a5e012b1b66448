// The two devices of recorded rounds. Both wrap another device and pass
// through everything the window (or the page, or a headless run) does.
//
// RecordingDevice keeps what the program was answered, cut into rounds by the
// program's round notes, and hands each finished round to a sink as a
// recording (recording.h). It reads the two files itself, once, and gives the
// program those very bytes, so the recording holds what the program read.
// Per poll it costs a counter; a round is encoded only when it ends, and handed
// to the sink (which may write a file) only when the program next waits for
// input or ends, never between a key and the picture it makes.
//
// ReplayDevice answers the program from a recording: the deal's time of day,
// the mouse's presence, the Top Ten file's images, and the input poll by poll.
// It turns the live host's input away (a close request and a break still
// pass, so a viewer can stop a replay) and takes the program's save without
// writing anything. When the round ends it compares what the program reached
// with what the recording says, and ends the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/recording.h"
#include "pc/device.h"
#include "pc/input.h"

namespace kelpin {

inline constexpr const char* kTableFileName = "Kelpin.hsc";
inline constexpr const char* kSheetFileName = "Kelpin.ima";
// The largest chip sheet the program can read: its header and a block of at
// most 65535 bytes.
inline constexpr std::size_t kMaxSheetBytes = 16 + 65535;

// Reads a whole regular file of at most `limit` bytes, the way the program
// opens its files (never waiting on a FIFO). kOther for anything else: not a
// regular file, no access, too large, a read error.
// A deal's time of day.
TimeOfDay TimeOfDayOf(std::uint32_t hundredths);

enum class FileRead { kOk, kMissing, kOther };
FileRead ReadRegularFile(const char* path, std::size_t limit, std::vector<std::uint8_t>& bytes);

class RecordingDevice final : public Device, private InputTap {
 public:
  // Called with each finished round; `dropped` says why a round could not be
  // recorded (one line), and is called instead.
  using Sink = std::function<void(const Recording& round, std::span<const std::uint8_t> bytes)>;
  using Dropped = std::function<void(const std::string& why)>;

  RecordingDevice(Device& inner, std::string version, Sink sink, Dropped dropped);
  // The program's first shuffle takes this deal's time of day (--deal,
  // --daily); later ones the host's clock.
  void SetFirstDeal(std::uint32_t hundredths) { first_deal_ = hundredths; }
  // Hands every finished round to the sink now (the program has ended).
  void HandOverNow() { HandOver(); }
  ~RecordingDevice() override;
  RecordingDevice(const RecordingDevice&) = delete;
  RecordingDevice& operator=(const RecordingDevice&) = delete;

  Adapter DetectAdapter(std::string& why) override { return inner_.DetectAdapter(why); }
  bool OpenScreen(std::string& why) override { return inner_.OpenScreen(why); }
  void LeaveGraphics() override { inner_.LeaveGraphics(); }
  bool HasMouse() override;
  void SetPointerVisible(bool visible) override { inner_.SetPointerVisible(visible); }
  void Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) override {
    inner_.Present(pixels, colours, dirty);
  }
  void PumpEvents() override;
  void Sleep(std::uint32_t microseconds) override;
  // Sleep's own steps before and after the inner device's wait, for a host
  // that calls that wait itself (the page: see DeviceSleep).
  void SleepStarts(std::uint32_t microseconds);
  void SleepEnded();
  std::uint64_t MonotonicMicros() override { return inner_.MonotonicMicros(); }
  TimeOfDay LocalTime() override;
  std::optional<FileImage> ReadFile(const char* name) override;
  bool TakeSave(const char* name, std::span<const std::uint8_t> bytes) override;
  void Saved(const char* name, std::span<const std::uint8_t> bytes) override;
  void FileTaken(const char* name, std::size_t bytes) override;
  void NoteRound(const RoundNote& note) override;

 private:
  bool Key(std::uint8_t character, std::uint8_t scan) override;
  bool ButtonReleased(int button, int x, int y) override;
  bool Break() override;
  bool CloseRequested() override;
  void Keep(const Recording::Event& e);
  void ForgetLastPosition(std::uint8_t button);
  void DropUntaken();
  void Finish(Recording::End end, const RoundNote& note);
  void Drop(const std::string& why);
  void HandOver();
  void KeepSaved(std::span<const std::uint8_t> bytes);

  Device& inner_;
  InputTap* outer_tap_ = nullptr;
  std::string version_;
  Sink sink_;
  Dropped dropped_;

  std::optional<std::uint32_t> first_deal_;
  bool mouse_ = true;
  bool dealt_before_ = false;
  std::uint64_t sheet_hash_ = 0;
  std::vector<std::uint8_t> sheet_;
  // The Top Ten as the program holds it: the file as first read, then each save.
  std::optional<Recording::TableImage> table_;
  std::vector<std::uint8_t> read_image_;
  bool table_unknown_ = false;  // the file could not be kept (too large, unreadable)
  // The image of the table read last, while the program reads it: in the
  // round's images (an index) and as the table the program holds.
  std::optional<std::size_t> reading_round_image_;
  bool reading_held_image_ = false;

  bool open_ = false;
  bool in_poll_ = false;
  bool overflow_ = false;
  bool save_pending_ = false;
  bool saved_in_round_ = false;  // the round's entry was saved
  std::uint32_t poll_ = 0;
  Recording round_;
  // Finished rounds not yet handed to the sink.
  std::vector<std::pair<Recording, std::vector<std::uint8_t>>> finished_;
};

class ReplayDevice final : public Device, private InputTap {
 public:
  struct Options {
    // Sleeps are this many times shorter; 0 does not sleep at all.
    std::uint32_t speed = 1;
    // The chip sheet to hand the program; none reads Kelpin.ima from the
    // current directory, as the game does.
    std::optional<std::span<const std::uint8_t>> sheet;
    // Its hash, when the caller knows it already (HashBytes).
    std::optional<std::uint64_t> sheet_hash;
  };
  struct Result {
    bool finished = false;         // the round's end was reached (or passed)
    bool ended = false;            // the program said the round was over, within the recording's polls
    bool matches = false;          // and everything compared agreed
    bool viewer_stopped = false;   // a close or a break from the live host ended it first
    bool screen_compared = false;  // the sheet was the recording's, so the screen was compared
    std::string problem;           // what differed, one line
    Recording::End end = Recording::End::kProgramEnd;
    std::uint32_t end_poll = 0;
    std::int32_t score = 0;
    int chips_left = 0;
    int entry_place = 0;
    std::string entry_name;
    std::optional<std::vector<std::uint8_t>> saved_table;  // what the save would have written
  };

  ReplayDevice(Device& inner, const Recording& recording, Options options);
  ~ReplayDevice() override;
  ReplayDevice(const ReplayDevice&) = delete;
  ReplayDevice& operator=(const ReplayDevice&) = delete;

  const Result& Outcome() const { return result_; }
  // Whether the live host sent a key or a click (the viewer's) since the
  // round's end was reached.
  bool ViewerInput() const { return viewer_input_; }

  Adapter DetectAdapter(std::string& why) override { return inner_.DetectAdapter(why); }
  bool OpenScreen(std::string& why) override { return inner_.OpenScreen(why); }
  void LeaveGraphics() override { inner_.LeaveGraphics(); }
  bool HasMouse() override { return rec_.mouse; }
  void SetPointerVisible(bool visible) override { inner_.SetPointerVisible(visible); }
  void Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) override {
    inner_.Present(pixels, colours, dirty);
  }
  void PumpEvents() override;
  void Sleep(std::uint32_t microseconds) override;
  // Sleep's own step, for a host that calls the inner device itself (the
  // page: see DeviceSleep): how long the inner device is to wait, or nullopt
  // for a pump of its events without a wait.
  std::optional<std::uint32_t> SleepStarts(std::uint32_t microseconds);
  std::uint64_t MonotonicMicros() override { return inner_.MonotonicMicros(); }
  TimeOfDay LocalTime() override;
  std::optional<FileImage> ReadFile(const char* name) override;
  bool TakeSave(const char* name, std::span<const std::uint8_t> bytes) override;
  void NoteRound(const RoundNote& note) override;

 private:
  bool Key(std::uint8_t character, std::uint8_t scan) override;
  bool ButtonReleased(int button, int x, int y) override;
  bool Break() override;
  bool CloseRequested() override;
  void Poll();
  void EnterRound();
  void Finish(Recording::End end, const RoundNote& note);
  [[noreturn]] void Stop();

  enum class Phase { kOpening, kRound, kDone };

  Device& inner_;
  InputTap* outer_tap_ = nullptr;
  const Recording& rec_;
  Options options_;
  Phase phase_ = Phase::kOpening;
  bool deals_seen_ = false;
  bool opening_key_due_ = false;
  bool delivering_ = false;
  bool viewer_input_ = false;
  std::uint32_t opening_polls_ = 0;
  std::uint32_t poll_ = 0;
  std::size_t next_event_ = 0;
  std::size_t table_reads_ = 0;
  std::vector<std::uint8_t> sheet_;
  std::uint64_t sheet_hash_ = 0;
  bool sheet_read_ = false;
  // The pace: when the first sleep came (host time), and the round's time slept since.
  bool paced_ = false;
  std::uint64_t pace_start_ = 0;
  std::uint64_t round_micros_ = 0;
  Result result_;
};

// A replay that is recorded again as it plays: the recording device over the
// replaying one keeps the round as this program writes it for what the replay
// consumed and reached. A recording plays back only when that is the
// recording itself (its program version excepted; for a round of another chip
// sheet, whose screen cannot be compared, the sheet's hash and the screen's
// are the recording's). Run the program on Top(), then call Conclude().
class ReplayCheck {
 public:
  ReplayCheck(Device& host, const Recording& recording, ReplayDevice::Options options);
  ReplayCheck(const ReplayCheck&) = delete;
  ReplayCheck& operator=(const ReplayCheck&) = delete;

  Device& Top() { return recorder_; }
  ReplayDevice& Replay() { return replay_; }
  RecordingDevice& Recorder() { return recorder_; }
  // After the program ended: the replay's outcome, with the exact comparison
  // in `matches` and `problem`.
  const ReplayDevice::Result& Conclude();
  // The round as re-recorded with this program's own version; empty unless
  // the replay reached the round's end.
  const std::vector<std::uint8_t>& Recorded() const { return recorded_; }

 private:
  const Recording& rec_;
  ReplayDevice replay_;
  std::vector<Recording> rounds_;
  RecordingDevice recorder_;
  ReplayDevice::Result result_;
  std::vector<std::uint8_t> recorded_;
};

}  // namespace kelpin
