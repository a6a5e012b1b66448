// Recorded rounds: the player's rounds recorded at the device seam play back
// to the same end, and the reader refuses what is no real round.
#include "host/recording.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "game/round.h"
#include "host/outfile.h"
#include "host/record_device.h"
#include "host/round_store.h"
#include "rounds/replay.h"
#include "rounds/verify.h"
#include "shell/program.h"
#include "soak/recorded.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

// The first event of `kind` (a key with a character, for keys) from `from` on.
std::size_t FirstEvent(const Recording& r, Recording::Event::Kind kind, std::size_t from = 0) {
  std::size_t i = from;
  while (i < r.events.size() &&
         (r.events[i].kind != kind || (kind == Recording::Event::Kind::kKey && r.events[i].character == 0)))
    ++i;
  return i;
}

// `count` keys, all in the poll of event `at`, before it: the buffer takes 15,
// and drops the rest.
void InsertKeys(Recording& r, std::size_t at, int count) {
  Recording::Event key;
  key.poll = r.events[at].poll;
  key.character = 'x';
  r.events.insert(r.events.begin() + static_cast<long>(at), static_cast<std::size_t>(count), key);
}

// A release of the same button in the poll of the release `at`, just before
// it: the later one's position replaces this one's before any query.
void InsertEarlierRelease(Recording& r, std::size_t at, std::uint16_t x, std::uint16_t y) {
  Recording::Event e = r.events[at];
  e.x = x;
  e.y = y;
  r.events.insert(r.events.begin() + static_cast<long>(at), e);
}

// The round as this program records its replay of `r`, played to the end the
// program reaches (not the one `r` states).
Recording Replayed(Recording r) {
  r.end_poll = kMaxPolls;
  std::vector<std::uint8_t> bytes;
  ReplayHeadless(r, std::nullopt, &bytes);
  Recording again;
  std::size_t used = 0;
  std::string problem;
  EXPECT_TRUE(DecodeRecording(bytes, again, used, problem)) << problem;
  return again;
}

std::size_t LastRelease(const Recording& r) {
  std::size_t i = r.events.size();
  while (i > 0 && r.events[i - 1].kind != Recording::Event::Kind::kRelease) --i;
  return i - 1;
}

// A key and a release in the poll the round ends in: nothing takes them in it.
void AddUntakenInput(Recording& r) {
  Recording::Event e;
  e.poll = r.end_poll;
  e.character = 'x';
  r.events.push_back(e);
  e.kind = Recording::Event::Kind::kRelease;
  e.x = e.y = 100;
  r.events.push_back(e);
}

// A real round in which a button is released twice before one query (in the
// poll of the first click) and the buffer is full (15 keys in the poll of the
// last click, which the name entry takes after the shower).
Recording Crowded(const Recording& round) {
  Recording r = round;
  const std::size_t click = FirstEvent(r, Recording::Event::Kind::kRelease);
  InsertEarlierRelease(r, click, 0, 0);
  InsertKeys(r, LastRelease(r), 15);
  return Replayed(r);
}

class RecordedRoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::BuiltSheet().empty()) GTEST_SKIP() << "no chip sheet built";
    std::filesystem::copy_file(test::BuiltSheet(), dir_.path() / "Kelpin.ima");
  }
  test::ScratchDir dir_;
};

// Whole rounds, rounds left by New and by Replay, name entries into a table
// that grows from round to round: every one plays back to the end it had.
TEST_F(RecordedRoundsTest, EveryRoundOfASessionPlaysBack) {
  soak::PlayerOptions options;
  options.seed = 11;
  options.rounds = 12;
  const soak::RecordedRounds played = soak::PlayRecorded(options);
  ASSERT_GE(played.rounds.size(), 12u);
  EXPECT_TRUE(played.dropped.empty());
  int complete = 0, news = 0, replays = 0;
  for (std::size_t i = 0; i < played.files.size(); ++i) {
    const Recording& round = played.rounds[i];
    complete += round.end == Recording::End::kComplete;
    news += round.opening == Recording::Opening::kNew;
    replays += round.opening == Recording::Opening::kReplay;
    EXPECT_LE(played.files[i].size(), 4096u) << "round " << i;
    const RoundCheck check = VerifyRecording(played.files[i]);
    EXPECT_TRUE(check.plays_back) << "round " << i << ": " << check.problem;
    EXPECT_EQ(check.score, round.score) << "round " << i;
    EXPECT_EQ(check.entry_place, round.entry_place) << "round " << i;
    EXPECT_EQ(check.deal, round.deal) << "round " << i;
  }
  EXPECT_GE(complete, 12);
  EXPECT_GT(news, 0);
  EXPECT_GT(replays, 0);
}

// The Top Ten the replay's save would write is, byte for byte, the file the
// played round wrote; and a verification writes nothing itself.
TEST_F(RecordedRoundsTest, AReplaySavesTheTableThePlayedRoundSavedAndWritesNoFile) {
  soak::PlayerOptions options;
  options.seed = 5;
  options.rounds = 3;
  const soak::RecordedRounds played = soak::PlayRecorded(options);
  ASSERT_FALSE(played.rounds.empty());
  std::size_t last = played.rounds.size();
  while (last > 0 && played.rounds[last - 1].end != Recording::End::kComplete) --last;
  ASSERT_GT(last, 0u);
  const std::vector<std::uint8_t> on_disk = dir_.Read("Kelpin.hsc");
  std::filesystem::remove(dir_.path() / "Kelpin.hsc");
  const ReplayDevice::Result r = ReplayHeadless(played.rounds[last - 1], std::nullopt);
  EXPECT_TRUE(r.matches) << r.problem;
  ASSERT_TRUE(r.saved_table.has_value());
  EXPECT_EQ(*r.saved_table, on_disk);
  EXPECT_FALSE(dir_.Exists("Kelpin.hsc"));
  // Again and again in one process, to the same end.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(VerifyRecording(played.files[last - 1]).plays_back);
}

// --deal and --daily: the first shuffle takes the deal's time of day, and the
// deck is the one the shuffle's rule gives for it, worked out here.
TEST_F(RecordedRoundsTest, AChosenDealDealsTheDeckOfItsTimeOfDay) {
  for (const char* code : {"2222-22", "D52N-YY", "AYHH-W7"}) {
    const std::uint32_t deal = ParseDealCode(code).value();
    const TimeOfDay t = TimeOfDayOf(deal);
    std::uint32_t seed = static_cast<std::uint32_t>(t.hours * 256 + t.minutes) +
                         65536u * static_cast<std::uint32_t>(t.seconds * 256 + t.hundredths);
    std::int16_t deck[145];
    for (int i = 1; i <= 144; ++i) deck[i] = static_cast<std::int16_t>(i % 36 + 1);
    for (int pass = 0; pass < 10; ++pass) {
      for (int k = 1; k <= 144; ++k) {
        seed = seed * 134775813u + 1u;
        const int j = static_cast<int>((seed >> 16) % 144) + 1;
        std::swap(deck[k], deck[j]);
      }
    }
    HeadlessDevice host;
    host.SetIdleCloseAfter(1'000'000);
    host.SetStartTime({3, 4, 5, 6});  // another time: the deal must win
    std::vector<Recording> rounds;
    RecordingDevice recorder(host, std::string(kProgramVersion),
                             [&](const Recording& r, std::span<const std::uint8_t>) { rounds.push_back(r); }, {});
    recorder.SetFirstDeal(deal);
    EXPECT_EQ(RunProgram(recorder), 0);
    for (int i = 1; i <= 144; ++i) ASSERT_EQ(Deck[i], deck[i]) << code << " entry " << i;
    const int cells[6][2] = {{1, 1}, {1, 10}, {18, 10}, {18, 1}, {10, 5}, {9, 6}};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Board[cells[i][0]][cells[i][1]], deck[i + 1]) << code;
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0].deal, deal);
  }
}

// A round, changed: each change is caught, by the reader before anything
// runs, or by the replay where the file is well made but untrue.
TEST_F(RecordedRoundsTest, DamagedAndHandMadeRecordingsAreRefused) {
  const std::vector<std::uint8_t> good = soak::PlayOneRecordedRound(3);
  ASSERT_FALSE(good.empty());
  Recording round;
  std::size_t used = 0;
  std::string problem;
  ASSERT_TRUE(DecodeRecording(good, round, used, problem)) << problem;
  ASSERT_EQ(EncodeRecording(round), good);

  auto edited = [&](auto change) {
    Recording r = round;
    change(r);
    return EncodeRecording(r);
  };
  auto bytes_with = [&](auto change) {
    std::vector<std::uint8_t> b = good;
    change(b);
    return b;
  };
  std::size_t click = 0;
  while (round.events[click].kind != Recording::Event::Kind::kRelease) ++click;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* problem;
  };
  const Case cases[] = {
      {"nothing", {}, "no recorded round"},
      {"a text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "no recorded round"},
      {"the header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 13), "cut short"},
      {"cut in the middle", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       "cut short"},
      {"one byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "cut short"},
      {"one bit changed", bytes_with([](auto& b) { b[100] ^= 4; }), "check does not match"},
      {"a newer format", bytes_with([](auto& b) { b[8] = 2; }), "newer format"},
      {"a body larger than any round", bytes_with([](auto& b) { b[11] = 0x10; }), "larger than any real round"},
      {"two rounds in one",
       [&] {
         std::vector<std::uint8_t> b = good;
         b.insert(b.end(), good.begin(), good.end());
         return b;
       }(),
       "more than one round"},
      {"a round of more polls than any", edited([](Recording& r) { r.end_poll = kMaxPolls + 1; }), "longer than any"},
      {"more input than any round", edited([](Recording& r) { r.events.resize(kMaxEvents + 1, r.events.back()); }),
       "than any real round"},
      {"no deal", edited([](Recording& r) { r.deal = kDealCount; }), "names no deal"},
      {"a place past the table", edited([](Recording& r) { r.entry_place = 11; }), "result is damaged"},
      {"a higher score", edited([](Recording& r) { r.score += 5; }), "the score differs"},
      {"another name", edited([](Recording& r) { r.entry_name = "Forger"; }), "Top Ten entry differs"},
      {"another final screen", edited([](Recording& r) { r.screen_hash ^= 1; }), "final screen differs"},
      {"another deal", edited([](Recording& r) { r.deal = (r.deal + 1) % kDealCount; }), "does not play back"},
      {"a click moved",
       edited([&](Recording& r) { r.events[click].x = static_cast<std::uint16_t>(r.events[click].x ^ 48); }),
       "does not play back"},
      {"the round cut before its end", edited([](Recording& r) { r.events.resize(r.events.size() / 2); }),
       "does not play back"},
      {"ending later than it did", edited([](Recording& r) { r.end_poll += 1; }), "does not play back"},
  };
  for (const Case& c : cases) {
    const RoundCheck check = VerifyRecording(c.bytes);
    EXPECT_FALSE(check.plays_back) << c.what;
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << c.what << ": " << check.problem;
  }
  EXPECT_TRUE(VerifyRecording(good).plays_back);
}

// One real round, one field changed at a time: each is refused, by the reader
// or by the replay recorded again, and the line names what was changed.
TEST_F(RecordedRoundsTest, EverySingleFieldChangedIsRefusedByName) {
  const std::vector<std::uint8_t> good = soak::PlayOneRecordedRound(3);
  Recording round;
  std::size_t used = 0;
  std::string problem;
  ASSERT_TRUE(DecodeRecording(good, round, used, problem)) << problem;
  ASSERT_EQ(round.end, Recording::End::kComplete);
  ASSERT_GT(round.entry_place, 0);
  std::size_t key = 0;
  while (round.events[key].kind != Recording::Event::Kind::kKey) ++key;
  // The cases of a full buffer and of releases that replace one another are
  // changes of a round that has them.
  const Recording crowded = Crowded(round);
  ASSERT_EQ(std::count_if(crowded.events.begin(), crowded.events.end(),
                          [&](const Recording::Event& e) {
                            return e.kind == Recording::Event::Kind::kKey &&
                                   e.poll == crowded.events[LastRelease(crowded)].poll;
                          }),
            15);
  ASSERT_EQ(crowded.events[FirstEvent(crowded, Recording::Event::Kind::kRelease)].x, 0);
  struct Case {
    const char* what;
    void (*change)(Recording&, std::size_t key);
    const char* problem;
    const Recording* base = nullptr;
  };
  const Case cases[] = {
      {"an exit code in a complete round", [](Recording& r, std::size_t) { r.exit_code = 7; }, "the exit code"},
      {"a failed save in a round that saved", [](Recording& r, std::size_t) { r.save_failure = 101; },
       "how the round ended"},
      {"begun with New", [](Recording& r, std::size_t) { r.opening = Recording::Opening::kNew; }, "does not play back"},
      {"begun with Replay", [](Recording& r, std::size_t) { r.opening = Recording::Opening::kReplay; },
       "does not play back"},
      {"ended by New", [](Recording& r, std::size_t) { r.end = Recording::End::kDealtAgain; }, "how the round ended"},
      {"another generator state", [](Recording& r, std::size_t) { r.random_state ^= 1; }, "generator's state"},
      {"no mouse", [](Recording& r, std::size_t) { r.mouse = false; }, "not"},
      {"a Top Ten image nobody read", [](Recording& r, std::size_t) { r.tables.push_back(r.tables.back()); },
       "Top Ten was read"},
      {"an extended code with none waiting", [](Recording& r, std::size_t) { r.pending.pending_scan = 72; },
       "waiting input"},
      {"a button's position with no release waiting", [](Recording& r, std::size_t) { r.pending.buttons[0].x = 5; },
       "waiting input"},
      {"a key waiting at the deal",
       [](Recording& r, std::size_t) {
         r.pending.key_count = 1;
         r.pending.keys[0] = {'x', 0};
       },
       "not"},
      {"a release of the middle button, which the game never reads",
       [](Recording& r, std::size_t at) {
         Recording::Event e = r.events[at];
         e.kind = Recording::Event::Kind::kRelease;
         e.button = 2;
         r.events.insert(r.events.begin() + static_cast<long>(at), e);
       },
       "input this program does not record"},
      {"the middle button waiting",
       [](Recording& r, std::size_t) {
         r.pending.buttons[2] = {1, 3, 4};
       },
       "waiting input"},
      {"the Top Ten's bytes past its ten records",
       [](Recording& r, std::size_t) {
         const std::string more = "  99999\r\nMallory\r\n";
         r.tables.back().bytes.insert(r.tables.back().bytes.end(), more.begin(), more.end());
       },
       "the Top Ten as read"},
      {"the Top Ten's bytes after a byte 26",
       [](Recording& r, std::size_t) {
         std::vector<std::uint8_t>& bytes = r.tables.back().bytes;
         bytes.insert(bytes.begin() + static_cast<long>(bytes.size() / 2), {26, 'x'});
       },
       "the Top Ten as read"},
      {"input in the poll the round ended in, which nothing took",
       [](Recording& r, std::size_t) { AddUntakenInput(r); }, "the input's event"},
      {"the Top Ten read again after the save, another table",
       [](Recording& r, std::size_t) { r.tables.back().bytes[12] ^= 1; }, "the Top Ten as read"},
      {"a scan code with a key's character",
       [](Recording& r, std::size_t) { r.events[FirstEvent(r, Recording::Event::Kind::kKey)].scan = 50; },
       "input this program does not record"},
      {"a scan code with a waiting key's character",
       [](Recording& r, std::size_t) {
         r.pending.key_count = 1;
         r.pending.keys[0] = {'x', 45};
       },
       "waiting input"},
      {"a key the full buffer dropped", [](Recording& r, std::size_t) { InsertKeys(r, LastRelease(r), 1); },
       "the input's event", &crowded},
      {"the position of a release the next one replaced",
       [](Recording& r, std::size_t) { r.events[FirstEvent(r, Recording::Event::Kind::kRelease)].x = 123; },
       "the input's event", &crowded},
      {"the position of a waiting release the first one replaced",
       [](Recording& r, std::size_t) {
         r.pending.buttons[0] = {1, 123, 45};
         Recording::Event e;
         e.poll = 1;
         e.kind = Recording::Event::Kind::kRelease;
         e.y = 479;
         r.events.insert(r.events.begin(), e);
       },
       "the input waiting at the deal"},
      {"the chips left", [](Recording& r, std::size_t) { r.chips_left = 1; }, "the chips left"},
      {"another place",
       [](Recording& r, std::size_t) { r.entry_place = static_cast<std::uint8_t>(r.entry_place % 10 + 1); },
       "Top Ten entry"},
      {"a version this program does not play back", [](Recording& r, std::size_t) { r.version = "0.9.0"; },
       "version 0.9.0"},
      {"a version of no ASCII", [](Recording& r, std::size_t) { r.version = "\xff\xff\xff\xff\xff"; },
       "version is damaged"},
      {"an empty version", [](Recording& r, std::size_t) { r.version.clear(); }, "version  of the game"},
  };
  for (const Case& c : cases) {
    Recording changed = c.base != nullptr ? *c.base : round;
    c.change(changed, key);
    const RoundCheck check = VerifyRecording(EncodeRecording(changed));
    EXPECT_FALSE(check.plays_back) << c.what;
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << c.what << ": " << check.problem;
  }
  const RoundCheck check = VerifyRecording(good);
  ASSERT_TRUE(check.plays_back) << check.problem;
  EXPECT_EQ(check.recorded, good);
  EXPECT_EQ(check.version, std::string(kProgramVersion));
  EXPECT_TRUE(check.own_sheet);
  const std::vector<std::uint8_t> crowded_file = EncodeRecording(crowded);
  const RoundCheck unchanged = VerifyRecording(crowded_file);
  EXPECT_TRUE(unchanged.plays_back) << unchanged.problem;
  EXPECT_EQ(unchanged.recorded, crowded_file);
}

// A round of an earlier version that plays the game alike plays back, and is
// the same round as re-recorded by this one; 1.0.0 wrote what the machine
// held of input nobody would read (and the middle button's releases), which
// it is read without.
TEST_F(RecordedRoundsTest, ARoundOfAnEarlierVersionIsTheSameRound) {
  const std::vector<std::uint8_t> good = soak::PlayOneRecordedRound(3);
  Recording round;
  std::size_t used = 0;
  std::string problem;
  ASSERT_TRUE(DecodeRecording(good, round, used, problem)) << problem;
  round.version = "1.0.0";
  round.pending.pending_scan = 80;
  round.pending.buttons[1] = {0, 17, 300};
  round.pending.buttons[2] = {2, 100, 200};
  Recording::Event middle = round.events.front();
  middle.kind = Recording::Event::Kind::kRelease;
  middle.button = 2;
  round.events.insert(round.events.begin(), middle);
  if (kProgramVersion == "1.0.0") GTEST_SKIP() << "this is 1.0.0";
  const RoundCheck check = VerifyRecording(EncodeRecording(round));
  EXPECT_TRUE(check.plays_back) << check.problem;
  EXPECT_EQ(check.version, "1.0.0");
  EXPECT_EQ(check.recorded, good);

  // What else 1.0.0 kept as it came and nobody could see: the scan codes of
  // keys with a character, keys the full buffer dropped, the position of a
  // release the next one replaced before any query, input nothing took before
  // the round ended, a Top Ten file's bytes past what its reader took. The round with all of it
  // in this version's one form plays back as itself, and the 1.0.0 file of it
  // is that round.
  ASSERT_TRUE(DecodeRecording(good, round, used, problem)) << problem;
  round = Crowded(round);
  const std::vector<std::uint8_t> canonical = EncodeRecording(round);
  round.version = "1.0.0";
  const std::size_t earlier_release = FirstEvent(round, Recording::Event::Kind::kRelease);
  round.events[earlier_release].x = 123;
  round.events[earlier_release].y = 45;
  InsertKeys(round, LastRelease(round), 3);
  round.events[FirstEvent(round, Recording::Event::Kind::kKey, LastRelease(round))].scan = 28;
  AddUntakenInput(round);
  round.tables.back().bytes[12] ^= 1;
  for (Recording::TableImage& t : round.tables)
    if (t.exists) t.bytes.insert(t.bytes.end(), {'\r', '\n', 26, 'x'});
  const RoundCheck earlier = VerifyRecording(EncodeRecording(round));
  EXPECT_TRUE(earlier.plays_back) << earlier.problem;
  EXPECT_EQ(earlier.recorded, canonical);
}

// A full disk at the entry's save: the game ends with 101, and the round is
// recorded with the entry typed (place and name) and the run-time error; its
// verification plays it back to the same end and says the save failed.
TEST_F(RecordedRoundsTest, AFailedSaveKeepsItsEntryInTheRecording) {
  // A file-size limit below the Top Ten's size stands in for the full disk.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 64;
  soak::RecordedRounds played;
  {
    const FileSizeLimitHeld held;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    soak::PlayerOptions options;
    options.seed = 3;
    options.rounds = 1;
    played = soak::PlayRecorded(options);
    ::setrlimit(RLIMIT_FSIZE, &before);
  }
  EXPECT_EQ(played.exit_code, 101);
  ASSERT_FALSE(played.rounds.empty());
  const Recording& round = played.rounds.back();
  EXPECT_EQ(round.end, Recording::End::kProgramEnd);
  EXPECT_EQ(round.save_failure, 101);
  EXPECT_EQ(round.exit_code, 101);
  EXPECT_EQ(round.chips_left, 0);
  EXPECT_GT(round.entry_place, 0);
  EXPECT_FALSE(round.entry_name.empty());
  const RoundCheck check = VerifyRecording(played.files.back());
  EXPECT_TRUE(check.plays_back) << check.problem;
  EXPECT_EQ(check.save_failure, 101);
  EXPECT_EQ(check.entry_place, round.entry_place);
  EXPECT_EQ(check.entry_name, round.entry_name);
  EXPECT_EQ(check.recorded, played.files.back());
}

// A file's rounds are bounded together, before any of them plays: two of the
// longest rounds a recording may state, each with its start, and no more.
TEST_F(RecordedRoundsTest, AFilesRoundsAreBoundedTogether) {
  const std::vector<std::uint8_t> good = soak::PlayOneRecordedRound(3);
  Recording round;
  std::size_t used = 0;
  std::string problem;
  ASSERT_TRUE(DecodeRecording(good, round, used, problem)) << problem;
  round.end_poll = static_cast<std::uint32_t>(kMaxFilePolls / 2 - kPollsPerRoundStart);
  const std::vector<std::uint8_t> longest = EncodeRecording(round);
  auto repeated = [&](int n) {
    std::vector<std::uint8_t> file;
    for (int i = 0; i < n; ++i) file.insert(file.end(), longest.begin(), longest.end());
    return file;
  };
  std::vector<Recording> rounds;
  EXPECT_TRUE(DecodeRecordings(repeated(2), rounds, problem)) << problem;
  EXPECT_EQ(rounds.size(), 2u);
  EXPECT_FALSE(DecodeRecordings(repeated(3), rounds, problem));
  EXPECT_TRUE(rounds.empty());
  EXPECT_NE(problem.find("longer together"), std::string::npos) << problem;

  // A cut last round: the whole ones before it are kept, and the problem
  // names the round it is in.
  std::vector<std::uint8_t> cut = good;
  cut.insert(cut.end(), good.begin(), good.end());
  cut.insert(cut.end(), good.begin(), good.begin() + 40);
  EXPECT_FALSE(DecodeRecordings(cut, rounds, problem));
  EXPECT_EQ(rounds.size(), 2u);
  EXPECT_EQ(problem, "round 3: the recording is cut short");
}

// The state folder keeps the newest rounds and only its own files.
TEST(RoundStore, KeepsTheNewestRoundsAndNothingElseGoes) {
  test::ScratchDir dir;
  const std::string folder = (dir.path() / "state/kelpin/rounds").string();
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_EQ(KeepRound(folder, bytes, "D52N-YY", 1'000'000'000, 5), 0);
  dir.Write("state/kelpin/rounds/notes.txt", std::string("mine"));
  for (int i = 0; i < 12; ++i) ASSERT_EQ(KeepRound(folder, bytes, "AXZ6-WZ", 1'000'000'100 + i / 3, 5), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Three rounds a second over four seconds: the last five are the newest.
  const std::vector<std::string> expected = {"20010909-014822-1-AXZ6-WZ.round", "20010909-014822-2-AXZ6-WZ.round",
                                             "20010909-014823-0-AXZ6-WZ.round", "20010909-014823-1-AXZ6-WZ.round",
                                             "20010909-014823-2-AXZ6-WZ.round", "notes.txt"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(dir.Read("state/kelpin/rounds/20010909-014823-2-AXZ6-WZ.round"), bytes);
  // N counts the rounds of that second whatever their deals.
  ASSERT_EQ(KeepRound(folder, bytes, "D52N-YY", 1'000'000'103, 5), 0);
  EXPECT_TRUE(dir.Exists("state/kelpin/rounds/20010909-014823-3-D52N-YY.round"));
}

}  // namespace
}  // namespace kelpin
