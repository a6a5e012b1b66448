// A recorded round: what the program was answered from its deal to the end
// of the round, the files as it read them, and what came of it. The file
// format is ours, versioned, the same on the desktop and in the page; it is
// described byte by byte in docs/recordings.md.
//
// A round is played back by starting the program afresh on a device that
// answers from the recording (record_device.h): the Top Ten file is the image
// the round found, the first shuffle takes the deal's time of day, a round
// that began with New or Replay is opened by that key, and where the deal
// begins the generator's state and the input not yet taken are put back. From
// there the program is answered poll by poll as it was: a poll is each call
// the program makes to PumpEvents or Sleep, counted from the deal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/device.h"
#include "pc/input.h"

namespace kelpin {

inline constexpr std::uint8_t kRecordingFormat = 1;
// Bounds the reader holds every recording to, so that no file can make a
// replay run without end or take more than a real round's memory: a real
// round stays far inside each (docs/recordings.md).
inline constexpr std::size_t kMaxRecordingBytes = 32 * 1024;
inline constexpr std::size_t kMaxTableBytes = 4096;
inline constexpr std::size_t kMaxTableImages = 4;
inline constexpr std::size_t kMaxEvents = 8192;
inline constexpr std::uint32_t kMaxPolls = 2'000'000;
inline constexpr std::size_t kMaxVersionBytes = 32;
// The most polls a file's rounds may state together before any is played: a
// verifier's work is bounded per file, at twice the longest round.
// Each round counts as many more for the program's start and its deal, so
// that a file of many short rounds is bounded too.
inline constexpr std::uint64_t kMaxFilePolls = 2ull * kMaxPolls;
inline constexpr std::uint64_t kPollsPerRoundStart = 1000;

// This program's version, as its recordings state it (from the build).
extern const std::string_view kProgramVersion;
// The versions whose rounds this program plays back: its own, and every
// earlier one that plays the game exactly as it does. A version that changes
// what the game does takes the earlier ones off its list.
std::span<const std::string_view> PlayedBackVersions();
// Whether a recording of `version` plays back here.
bool PlaysBackVersion(std::string_view version);

struct Recording {
  enum class Opening : std::uint8_t { kStart = 0, kNew = 1, kReplay = 2 };
  enum class End : std::uint8_t {
    kComplete = 0,    // the last chip was laid and the entry is done
    kDealtAgain = 1,  // New or Replay began another round
    kProgramEnd = 2,  // Quit, the window's close, a break or a run-time error
  };
  // One piece of input, handed over during poll `poll` (1 = the first poll
  // after the deal began).
  struct Event {
    enum class Kind : std::uint8_t { kKey = 0, kRelease = 1, kBreak = 4, kClose = 5 };
    std::uint32_t poll = 0;
    Kind kind = Kind::kKey;
    std::uint8_t character = 0, scan = 0;  // kKey
    std::uint8_t button = 0;               // kRelease: 0 left, 1 right, 2 middle
    std::uint16_t x = 0, y = 0;            // kRelease, in screen pixels
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct TableImage {
    bool exists = false;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const TableImage&, const TableImage&) = default;
  };

  std::string version;  // the program's
  bool mouse = true;
  Opening opening = Opening::kStart;
  std::uint32_t deal = 0;  // hundredths of a second since midnight
  std::uint32_t random_state = 0;
  std::uint64_t sheet_hash = 0;
  // Kelpin.hsc at each read in the round: the first is the table as the
  // round found it, later ones what a save read again; the last one answers
  // any further read.
  std::vector<TableImage> tables;
  PendingInput pending;
  std::vector<Event> events;
  // Non-zero: the save of the entry ended the program with this run-time error.
  std::uint8_t save_failure = 0;

  // What came of it.
  End end = End::kProgramEnd;
  std::uint32_t end_poll = 0;  // the poll in which the round ended
  std::int32_t score = 0;
  std::uint16_t chips_left = 0;
  std::uint8_t entry_place = 0;  // 0: no Top Ten entry
  std::string entry_name;        // code page 437
  std::uint8_t exit_code = 0;    // kProgramEnd
  std::uint64_t screen_hash = 0;
};

std::vector<std::uint8_t> EncodeRecording(const Recording& recording);

// The mouse buttons the game asks the driver about: the left and the right.
// Releases of the middle one are never read, and never recorded.
inline constexpr std::size_t kReadButtons = 2;

// Clears what the machine keeps of the waiting input but never hands out: the
// scan code of a key with a character, an extended key's second code when
// none waits, a button's last position when no release of it waits, the
// middle button. The recorder writes those as 0.
void ClearUnreadPending(PendingInput& pending);

// Reads the recording at the front of `bytes`; `used` is how many bytes it
// took. False, with `problem` one line saying why, for anything that is not
// a whole recording within the bounds above.
bool DecodeRecording(std::span<const std::uint8_t> bytes, Recording& recording, std::size_t& used,
                     std::string& problem);

// Every recording in a file of one or more, one after another. On a problem,
// `recordings` keeps the whole rounds before it (a file whose last round is
// cut still shows the good ones), and `problem` says where it is.
bool DecodeRecordings(std::span<const std::uint8_t> bytes, std::vector<Recording>& recordings, std::string& problem);

// The first field in which two recordings differ, named as a person reads it
// ("the score", "the input's event 12"), or empty when they are the same
// round. The program version is not compared.
std::string RecordingDifference(const Recording& stated, const Recording& replayed);

// 64-bit FNV-1a, for the chip sheet and the recording's own check.
std::uint64_t HashBytes(std::span<const std::uint8_t> bytes);
// The screen's hash: its colour indices, eight at a time.
std::uint64_t HashScreen(const Framebuffer& pixels);

}  // namespace kelpin
