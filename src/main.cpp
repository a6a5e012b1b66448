// The game's entry point: the program on a real window, and the ways to deal
// a chosen round, watch a recorded one and verify recordings.
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/deal_code.h"
#include "host/desktop_device.h"
#include "host/outfile.h"
#include "host/record_device.h"
#include "host/recording.h"
#include "host/round_store.h"
#include "pc/runerror.h"
#include "rounds/replay.h"
#include "rounds/verify.h"
#include "shell/program.h"
#include "version.h"

namespace {

using namespace kelpin;

constexpr const char kHelp[] =
    "Usage: kelpin [--deal CODE | --daily] [--record FILE]\n"
    "       kelpin --replay FILE [--speed N]\n"
    "       kelpin --verify FILE... [--save-table FILE]\n"
    "       kelpin --help | --version\n"
    "A tile-placing puzzle: lay 144 chips on a board of 18 x 10 cells so that\n"
    "every chip shares exactly one attribute with each of its neighbours.\n"
    "Reads the chip sheet Kelpin.ima and keeps the Top Ten in Kelpin.hsc,\n"
    "both in the current directory.\n"
    "\n"
    "  --deal CODE     start with the deal of that code (shown in the window's title)\n"
    "  --daily         start with the day's deal, the same for everyone (UTC)\n"
    "  --record FILE   keep this run's rounds in FILE rather than in\n"
    "                  $XDG_STATE_HOME/kelpin/rounds (the last 50 rounds)\n"
    "  --replay FILE   watch a recorded round in the window; writes no file\n"
    "  --speed N       with --replay: N times as fast (1 to 1000)\n"
    "  --verify FILE   play recordings back without a window, one line each;\n"
    "                  exit 0 when all of them play back\n"
    "  --save-table F  with --verify: write the Top Ten the last round's save wrote\n"
    "An option's value may also follow it after '=' (--deal=CODE).\n"
    "Other arguments are ignored.\n"
    "\n"
    "Keys: N new game, A the same deck again, Q or Escape quit; in the window\n"
    "F12 switches between a sharp fill and whole multiples, Alt+Enter full screen.\n"
    "Without a mouse: while a round is in play the arrow keys move the pointer\n"
    "over the board's cells and the buttons, Space or Enter clicks there; a gamepad\n"
    "plays the same way (d-pad or stick, A/B the buttons, X New, Y Alt, Back Quit;\n"
    "in the name entry up/down pick a letter, right or A takes it, left or B\n"
    "deletes, Start ends it).\n";

// A usage error, as sysexits.h names it: every code below 64 has a meaning here.
constexpr int kUsageError = 64;
constexpr int kDataError = 65;     // a recording that does not play back, or is none
constexpr int kNoInput = 66;       // a recording that cannot be read
constexpr int kCannotCreate = 73;  // --save-table: no Top Ten to write, or the file cannot be written
constexpr std::size_t kMaxRecordingFile = 16 * 1024 * 1024;
constexpr std::uint32_t kMaxSpeed = 1000;
// How long a watched round's last picture stays, unless a key or a click ends it.
constexpr std::uint32_t kHoldMicros = 3'000'000;
constexpr std::uint32_t kHoldStepMicros = 50'000;

// Text from outside (a command line, a file's name) as it is safe to echo:
// control characters escaped, so that none moves the terminal's cursor or
// starts an escape sequence there.
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
      out += c;
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

int Usage(const std::string& line) {
  std::fprintf(stderr, "kelpin: %s (see kelpin --help)\n", line.c_str());
  return kUsageError;
}

struct Options {
  std::optional<std::uint32_t> deal;
  bool daily = false;
  std::string record;
  std::string replay;
  std::uint32_t speed = 1;
  bool speed_given = false;
  std::vector<std::string> verify;
  std::string save_table;
};

std::uint32_t TodaysDeal() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  return DailyDeal(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

// Code page 437 as UTF-8 for the terminal, through the C library's converter;
// a byte it cannot convert is shown as "?".
std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127) {
      out += c;
      continue;
    }
    char in[1] = {c};
    char buf[8] = {};
    char* ip = in;
    char* op = buf;
    std::size_t il = 1, ol = sizeof buf;
    if (cd != reinterpret_cast<iconv_t>(-1) && b >= 128 &&
        ::iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1))
      out.append(buf, static_cast<std::size_t>(op - buf));
    else
      out += '?';
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
  return out;
}

// Reads a recording file; false and a line when it cannot. A file refused
// after whole rounds (its last one cut) keeps those in `rounds`.
bool ReadRecordings(const std::string& path, std::vector<Recording>& rounds, std::string& problem, int& code) {
  std::vector<std::uint8_t> bytes;
  rounds.clear();
  const FileRead read = ReadRegularFile(path.c_str(), kMaxRecordingFile, bytes);
  if (read != FileRead::kOk) {
    problem = read == FileRead::kMissing ? "no such file"
                                         : "cannot be read (no regular file of at most 16 MiB, or no access)";
    code = kNoInput;
    return false;
  }
  if (!DecodeRecordings(bytes, rounds, problem)) {
    code = kDataError;
    return false;
  }
  return true;
}

std::string CheckLine(const RoundCheck& c) {
  if (!c.plays_back) return "deal " + DealCode(c.deal) + ": " + c.problem;
  std::string line = "deal " + DealCode(c.deal) + ", " + std::to_string(c.chips_placed) + " chips placed";
  if (c.round_complete) line += " (the round complete)";
  line += ", score " + std::to_string(c.score) + ", ";
  if (c.entry_place > 0)
    line += "Top Ten place " + std::to_string(c.entry_place) + " \"" + Cp437ToUtf8(c.entry_name) + "\"";
  else
    line += "no Top Ten entry";
  if (c.save_failure != 0)
    line += ", its save failed (the game ended with run-time error " + std::to_string(c.save_failure) + ")";
  line += ", plays back";
  return line;
}

// A chip sheet for a round played with another: the first Kelpin.ima of the
// places the game finds its sheet in (the current folder, beside the game,
// the data folder) that is the round's. `looked` lists the places.
std::optional<std::vector<std::uint8_t>> SheetFor(const Recording& round, std::string* looked = nullptr) {
  if (StandardSheetHash() == round.sheet_hash) return std::nullopt;
  std::vector<std::string> places = {"."};
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string bin(self, static_cast<std::size_t>(n));
    places.push_back(bin.substr(0, bin.find_last_of('/')));
  }
  if (const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share"); !data.empty()) places.push_back(data);
  std::vector<std::uint8_t> sheet;
  for (const std::string& place : places) {
    if (looked != nullptr) *looked += (looked->empty() ? "" : ", ") + Shown(place);
    const std::string path = place + "/" + kSheetFileName;
    if (ReadRegularFile(path.c_str(), kMaxSheetBytes, sheet) == FileRead::kOk && HashBytes(sheet) == round.sheet_hash)
      return sheet;
  }
  return std::nullopt;
}

int Verify(const Options& o) {
  bool all = true;
  int worst = 0;
  std::optional<std::vector<std::uint8_t>> saved;
  for (const std::string& path : o.verify) {
    std::vector<Recording> rounds;
    std::string problem;
    int code = 0;
    const bool whole = ReadRecordings(path, rounds, problem, code);
    if (!whole) {
      all = false;
      if (worst == 0 || code == kNoInput) worst = code;
    }
    // The whole rounds of a file whose last one is cut get their lines too.
    const std::size_t count = rounds.size() + (whole ? 0 : 1);
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      const std::optional<std::vector<std::uint8_t>> sheet = SheetFor(rounds[i]);
      const std::optional<std::span<const std::uint8_t>> use =
          sheet ? std::optional<std::span<const std::uint8_t>>(*sheet) : std::nullopt;
      ReplayDevice::Result r;
      const RoundCheck c = CheckRound(rounds[i], use, &r);
      std::string where = Shown(path);
      if (count > 1) where += " round " + std::to_string(i + 1);
      std::string line = CheckLine(c);
      if (c.plays_back && !r.screen_compared) line += " (its screen not compared: another chip sheet)";
      std::printf("%s: %s\n", where.c_str(), line.c_str());
      if (!c.plays_back) {
        all = false;
        if (worst == 0) worst = kDataError;
      }
      if (r.saved_table) saved = r.saved_table;
    }
    if (!whole) std::printf("%s: %s\n", Shown(path).c_str(), problem.c_str());
  }
  if (std::fflush(stdout) != 0) return 1;
  const int verdict = all ? 0 : worst;
  if (!o.save_table.empty()) {
    // A table not written has its own exit, unless a round did not play back
    // (the verification's exit says the more, and the line says the rest).
    const std::string name = Shown(o.save_table);
    if (!saved) {
      std::fprintf(stderr, "kelpin: no Top Ten to write to %s: no round saved one\n", name.c_str());
      return verdict != 0 ? verdict : kCannotCreate;
    }
    if (const int err = WriteWholeFile(o.save_table.c_str(), *saved); err != 0) {
      std::fprintf(stderr, "kelpin: cannot write %s: %s\n", name.c_str(), std::strerror(err));
      return verdict != 0 ? verdict : kCannotCreate;
    }
  }
  return verdict;
}

int Replay(const Options& o) {
  std::vector<Recording> rounds;
  std::string problem;
  int code = 0;
  if (!ReadRecordings(o.replay, rounds, problem, code)) {
    std::fprintf(stderr, "kelpin: %s: %s\n", Shown(o.replay).c_str(), problem.c_str());
    return code;
  }
  for (const Recording& round : rounds) {
    // The game carries its own sheet; a round of another is shown with the
    // one found where the game looks for its sheet, or else with its own.
    std::string looked;
    const std::optional<std::vector<std::uint8_t>> sheet = SheetFor(round, &looked);
    if (round.sheet_hash != StandardSheetHash() && !sheet)
      std::fprintf(stderr,
                   "kelpin: this round was played with another chip sheet, and no Kelpin.ima in %s is it: it is shown "
                   "with the game's own, and its final screen is not compared\n",
                   looked.c_str());
    DesktopDevice window;
    ReplayDevice::Options options;
    options.speed = o.speed;
    options.sheet = sheet ? std::span<const std::uint8_t>(*sheet) : StandardSheet();
    ReplayCheck check(window, round, options);
    const int exit = RunProgram(check.Top());
    const ReplayDevice::Result& r = check.Conclude();
    if (!r.finished) return exit != 0 ? exit : kDataError;  // no window, say
    if (r.viewer_stopped) return 0;
    if (!r.matches) {
      std::fprintf(stderr,
                   "kelpin: this recording does not play back: it was made by another version, or it was changed"
                   " (%s)\n",
                   r.problem.c_str());
      return kDataError;
    }
    // The last picture stays a moment, for the viewer to see how it ended
    // (a round that ended the program has closed its window already); it
    // too goes N times as fast.
    const bool shown = r.end != Recording::End::kProgramEnd;
    const std::uint32_t hold = kHoldMicros / o.speed;
    const ReplayDevice& live = check.Replay();
    for (std::uint32_t held = 0; shown && held < hold && !live.Outcome().viewer_stopped && !live.ViewerInput();
         held += kHoldStepMicros)
      window.Sleep(std::min(kHoldStepMicros, hold - held));
    // The window goes as at the program's own end.
    window.LeaveGraphics();
    if (live.Outcome().viewer_stopped) return 0;
  }
  return 0;
}

// The rounds of a game go to the state folder, or with --record to one file.
// A round that cannot be kept costs one line on standard error, once a run,
// said as the game ends; a run-time error that ended the game said already
// what stood in the way (a full disk, no file left to open), and then the
// line is left out.
class RoundKeeper {
 public:
  explicit RoundKeeper(std::string record) : record_(std::move(record)) {}

  void Keep(const Recording& round, std::span<const std::uint8_t> bytes) {
    const FileSizeLimitHeld limit;
    int err = 0;
    if (!record_.empty()) {
      run_.insert(run_.end(), bytes.begin(), bytes.end());
      err = WriteWholeFile(record_.c_str(), run_);
    } else {
      // A round in which no chip was laid is not worth a place among the 50.
      if (round.chips_left == 138 && round.end != Recording::End::kComplete) return;
      const std::string folder = DefaultRoundsFolder();
      err = folder.empty() ? ENOENT : KeepRound(folder, bytes, DealCode(round.deal), std::time(nullptr));
    }
    if (err != 0) Dropped(std::string("it cannot be written: ") + std::strerror(err));
  }

  void Dropped(const std::string& why) {
    if (line_.empty()) line_ = "kelpin: a round is not recorded: " + why + "\n";
  }

  void Tell(int exit_code) const {
    const bool run_time_error = exit_code != 0 && exit_code != 1 && exit_code != kBreakExitCode;
    const FileSizeLimitHeld limit;  // standard error may be a file under the same limit
    if (!line_.empty() && !run_time_error) std::fputs(line_.c_str(), stderr);
  }

 private:
  std::string record_;
  std::vector<std::uint8_t> run_;
  std::string line_;
};

int Play(const Options& o) {
  DesktopDevice window;
  RoundKeeper keeper(o.record);
  RecordingDevice recorder(
      window, std::string(kProgramVersion),
      [&](const Recording& round, std::span<const std::uint8_t> bytes) { keeper.Keep(round, bytes); },
      [&](const std::string& why) { keeper.Dropped(why); });
  if (o.deal) recorder.SetFirstDeal(*o.deal);
  if (o.daily) recorder.SetFirstDeal(TodaysDeal());
  const int code = RunProgram(recorder);
  recorder.HandOverNow();
  keeper.Tell(code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version are answered before any device is made, so they
  // open no window and no file; so is every usage error.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* text = arg == "--help" ? kHelp : arg == "--version" ? kVersionText : nullptr;
    if (text == nullptr) continue;
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
  }
  // --opt=VALUE is --opt VALUE, for every option that takes a value
  // (--verify's first file among them).
  std::vector<std::string> args;
  std::vector<bool> after_equals;  // a value given after '=', never an option
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool takes_value = name == "--deal" || name == "--record" || name == "--replay" || name == "--speed" ||
                             name == "--verify" || name == "--save-table";
    if (equals != std::string_view::npos && takes_value) {
      args.emplace_back(name);
      args.emplace_back(arg.substr(equals + 1));
      after_equals.insert(after_equals.end(), {false, true});
    } else {
      args.emplace_back(arg);
      after_equals.push_back(false);
    }
  }
  const std::size_t count = args.size();
  Options o;
  bool verifying = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= count) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--deal") {
      if (!value(v)) return Usage("--deal needs a deal code, such as " + DealCode(TodaysDeal()));
      o.deal = ParseDealCode(v);
      if (!o.deal) return Usage("\"" + Shown(v) + "\" " + NoDealCodeBecause(v));
    } else if (arg == "--daily") {
      o.daily = true;
    } else if (arg == "--record") {
      if (!value(o.record) || o.record.empty()) return Usage("--record needs a file");
    } else if (arg == "--replay") {
      if (!value(o.replay) || o.replay.empty()) return Usage("--replay needs a recording");
    } else if (arg == "--speed") {
      if (!value(v)) return Usage("--speed needs a number");
      char* end = nullptr;
      errno = 0;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || n < 1 || n > kMaxSpeed)
        return Usage("--speed takes a whole number from 1 to 1000");
      o.speed = static_cast<std::uint32_t>(n);
      o.speed_given = true;
    } else if (arg == "--verify") {
      verifying = true;
    } else if (arg == "--save-table") {
      if (!value(o.save_table) || o.save_table.empty()) return Usage("--save-table needs a file");
    } else if (verifying && (!arg.starts_with("--") || after_equals[i])) {
      o.verify.emplace_back(arg);
    }
  }
  if (o.deal && o.daily) return Usage("--deal and --daily cannot be given together");
  const bool playing = o.deal || o.daily || !o.record.empty();
  if (verifying && o.verify.empty()) return Usage("--verify needs at least one recording");
  if (verifying && (playing || !o.replay.empty()))
    return Usage("--verify plays no game: it cannot go with --deal, --daily, --record or --replay");
  if (!o.replay.empty() && playing)
    return Usage("--replay plays the recording's own deal: it cannot go with --deal, --daily or --record");
  if (o.speed_given && o.replay.empty()) return Usage("--speed goes with --replay");
  if (!o.save_table.empty() && !verifying) return Usage("--save-table goes with --verify");

  if (verifying) return Verify(o);
  if (!o.replay.empty()) return Replay(o);
  return Play(o);
}
