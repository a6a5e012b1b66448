/*
 * Turns a recorded round into bytes and back, and names the first thing in which two rounds
 * differ. EncodeRecording writes the fields through Writer, fills in the body's length and closes
 * with a hash of all that precedes it. DecodeRecording checks that frame and the hash first, and
 * only then takes the fields through Reader in the same order, so a change to the layout must be
 * made on both sides. It also brings rounds of 1.0.0 into the form this version writes, so that
 * both kinds compare alike. DecodeRecordings repeats this over rounds standing back to back in one
 * file.
 */
#include "host/recording.h"

#include <bit>
#include <cstring>

#include "host/deal_code.h"

#ifndef KELPIN_VERSION
#error "KELPIN_VERSION comes from the build"
#endif

namespace kelpin {

const std::string_view kProgramVersion = KELPIN_VERSION;

namespace {
// 1.0.0 and this build play the game alike: each plays back the other's rounds.
constexpr std::string_view kPlayedBack[] = {KELPIN_VERSION, "1.0.0"};
// When the build itself is 1.0.0 both entries are the same, so only the first counts and a message
// does not list it twice.
constexpr std::size_t kPlayedBackCount =
    std::string_view(KELPIN_VERSION) == std::string_view("1.0.0") ? 1 : std::size(kPlayedBack);
}  // namespace

std::span<const std::string_view> PlayedBackVersions() { return {kPlayedBack, kPlayedBackCount}; }

// The match is by exact text: no version counts as newer or older than another.
bool PlaysBackVersion(std::string_view version) {
  for (const std::string_view v : PlayedBackVersions())
    if (v == version) return true;
  return false;
}

// Puts zeros wherever the waiting input holds something no read can return, so that equal input
// has equal bytes. HoldsUnreadPending tests for the same cases; the two must change together.
void ClearUnreadPending(PendingInput& p) {
  for (PendingInput::Key& k : p.keys)
    if (k.character != 0) k.scan = 0;
  if (!p.scan_pending) p.pending_scan = 0;
  for (std::size_t i = 0; i < p.buttons.size(); ++i) {
    PendingInput::Button& b = p.buttons[i];
    if (b.releases == 0 || i >= kReadButtons) b = {};
  }
}

namespace {

constexpr char kMagic[8] = {'K', 'L', 'P', 'R', 'O', 'U', 'N', 'D'};
// 8 + 1 + 4 = 13 bytes. The length that ends the header counts the body and the check after it,
// but not the header.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 1 + 4;  // magic, format, body length
constexpr std::size_t kCheckBytes = 8;
constexpr int kMaxChipsLeft = 138;
constexpr int kLastPlace = 10;

// Appends numbers low byte first whatever the machine's own order: U16 of 0x1234 gives 34 12, and
// the wider ones are built from it.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  // Unsigned LEB128: 7 bits a byte, the low ones first.
  void Varint(std::uint32_t v) {
    // Each byte but the last has its top bit set. 300 becomes AC 02: its low seven bits 2C with 80
    // added, then 300 >> 7 = 2.
    while (v >= 0x80) {
      U8(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    U8(static_cast<std::uint8_t>(v));
  }
  void Bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // The buffer itself, not a copy, so that EncodeRecording can go back and fill in the length.
  std::vector<std::uint8_t>& Out() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads from a span; every read past the end or out of bounds marks the
// reader bad with the first problem, and later reads give zeros.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool Ok() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  // Records the message and nothing else: the position stays, and reads after a caller's own Fail
  // still take bytes. Loops therefore test Ok(), and DecodeRecording tests it once more before it
  // accepts the round.
  void Fail(std::string_view why) {
    if (problem_.empty()) problem_ = why;
  }
  std::size_t Left() const { return in_.size() - pos_; }
  std::uint8_t U8() {
    if (pos_ >= in_.size()) {
      Fail("the recording is cut short");
      return 0;
    }
    return in_[pos_++];
  }
  std::uint16_t U16() {
    // The low byte is read in a statement of its own, because C++ does not fix which side of | is
    // evaluated first. U32 and U64 do the same for their halves.
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
  std::uint64_t U64() {
    const std::uint64_t lo = U32();
    return lo | (static_cast<std::uint64_t>(U32()) << 32);
  }
  std::uint32_t Varint() {
    std::uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const std::uint8_t b = U8();
      // The fifth byte supplies bits 28 to 31, so only its low four bits have room. If its top bit
      // asks for a sixth byte, the loop runs out and the number is refused below.
      if (shift == 28 && (b & 0x70) != 0) {
        Fail("the recording holds a number out of range");
        return 0;
      }
      v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      // If the bytes end inside a number, U8 gives 0 and the loop stops here; the message stays
      // the one about the cut, since the first is kept. With all bytes there, 80 00 is refused as
      // a second way to write 0.
      if ((b & 0x80) == 0) {
        // A number has one way to be written, so that a round has one file:
        // no zero byte after the first.
        if (b == 0 && shift > 0) Fail("the recording holds a number written the long way");
        return v;
      }
    }
    Fail("the recording holds a number out of range");
    return 0;
  }
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    // Compared with what is left rather than by adding to the position, which cannot overflow. A
    // short read moves to the end, so that later reads fail too. The span returned points into the
    // input, so callers copy what they keep.
    if (n > Left()) {
      Fail("the recording is cut short");
      pos_ = in_.size();
      return {};
    }
    const auto b = in_.subspan(pos_, n);
    pos_ += n;
    return b;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::string problem_;
};

// Only the first key_count keys are written, but every button and the pending scan code are, in
// use or not. Leftovers there would reach the file, which is what ClearUnreadPending prevents. In
// the last byte 1 stands for a close, 2 for a break and 3 for both.
void WritePending(Writer& w, const PendingInput& p) {
  w.U8(static_cast<std::uint8_t>(p.key_count));
  for (int i = 0; i < p.key_count; ++i) {
    w.U8(p.keys[static_cast<std::size_t>(i)].character);
    w.U8(p.keys[static_cast<std::size_t>(i)].scan);
  }
  w.U8(p.scan_pending ? 1 : 0);
  w.U8(p.pending_scan);
  for (const PendingInput::Button& b : p.buttons) {
    w.U16(b.releases);
    w.U16(static_cast<std::uint16_t>(b.x));
    w.U16(static_cast<std::uint16_t>(b.y));
  }
  w.U8(static_cast<std::uint8_t>((p.close ? 1 : 0) | (p.brk ? 2 : 0)));
}

void ReadPending(Reader& r, PendingInput& p) {
  const std::uint8_t keys = r.U8();
  // Checked before the loop, which uses the count to index the fixed array of keys.
  if (keys > p.keys.size()) return r.Fail("the recording holds more waiting keys than the keyboard does");
  p.key_count = keys;
  for (std::size_t i = 0; i < keys; ++i) {
    p.keys[i].character = r.U8();
    p.keys[i].scan = r.U8();
  }
  const std::uint8_t scan_pending = r.U8();
  if (scan_pending > 1) return r.Fail("the recording's waiting input is damaged");
  p.scan_pending = scan_pending == 1;
  p.pending_scan = r.U8();
  for (PendingInput::Button& b : p.buttons) {
    b.releases = r.U16();
    const std::uint16_t x = r.U16(), y = r.U16();
    // The coordinates are signed in memory but read here as unsigned, so a -1 comes back as 65535
    // and fails the upper bound.
    if (x >= kScreenWidth || y >= kScreenHeight) return r.Fail("the recording's waiting input is damaged");
    b.x = static_cast<std::int16_t>(x);
    b.y = static_cast<std::int16_t>(y);
  }
  const std::uint8_t flags = r.U8();
  if (flags > 3) return r.Fail("the recording's waiting input is damaged");
  p.close = (flags & 1) != 0;
  p.brk = (flags & 2) != 0;
}

// Tells whether ClearUnreadPending would change anything that WritePending writes. Keys past
// key_count are left out, as they never reach the file.
bool HoldsUnreadPending(const PendingInput& p) {
  for (int i = 0; i < p.key_count; ++i)
    if (p.keys[static_cast<std::size_t>(i)].character != 0 && p.keys[static_cast<std::size_t>(i)].scan != 0)
      return true;
  if (!p.scan_pending && p.pending_scan != 0) return true;
  for (std::size_t i = 0; i < p.buttons.size(); ++i) {
    const PendingInput::Button& b = p.buttons[i];
    if ((b.releases == 0 || i >= kReadButtons) && (b.releases != 0 || b.x != 0 || b.y != 0)) return true;
  }
  return false;
}

std::string VersionProblem(const std::string& version) {
  std::string line = "the recording was made by version " + version + " of the game; this one plays back rounds of ";
  const std::span<const std::string_view> versions = PlayedBackVersions();
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // Two versions are joined as "A and B", three would be "A, B and C", and a single one stands
    // alone.
    if (i > 0) line += i + 1 == versions.size() ? " and " : ", ";
    line += versions[i];
  }
  return line;
}

}  // namespace

// The 64-bit FNV-1a hash; no bytes at all give the starting value. Recordings store its results,
// so another start or multiplier would make existing files fail their check.
std::uint64_t HashBytes(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Four lanes take every fourth word, so that the multiplications do not wait
// for one another; they are folded together at the end.
std::uint64_t HashScreen(const Framebuffer& pixels) {
  // Each step of the loop reads 32 bytes, so with any other size the last step would run past the
  // end of the picture.
  static_assert(sizeof(Framebuffer) % 32 == 0);
  std::uint64_t lane[4] = {0x6b656c70696e2121ull, 0x6b656c70696e2122ull, 0x6b656c70696e2123ull, 0x6b656c70696e2124ull};
  for (std::size_t i = 0; i < pixels.size(); i += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      // Eight pixels as one little-endian word, the first in the lowest byte.
      std::uint64_t w = 0;
      std::memcpy(&w, pixels.data() + i + 8 * k, 8);
      // Without the swap a big-endian machine would get another hash for the same picture, and a
      // recording from elsewhere would seem to end on a different screen.
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      lane[k] = (lane[k] ^ w) * 0x9e3779b97f4a7c15ull;
      // A multiplication carries a change only towards the high bits; the shift brings it down
      // again to the low ones.
      lane[k] ^= lane[k] >> 29;
    }
  }
  std::uint64_t h = 0;
  for (const std::uint64_t l : lane) {
    h = (h ^ l) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  return h;
}

// The events must be in order of their polls, since each is stored as the distance from the one
// before. The values are not checked here; the limits are enforced by DecodeRecording.
std::vector<std::uint8_t> EncodeRecording(const Recording& rec) {
  Writer w;
  for (const char c : kMagic) w.U8(static_cast<std::uint8_t>(c));
  w.U8(kRecordingFormat);
  w.U32(0);  // the body's length, filled in below

  const std::size_t version_bytes = std::min(rec.version.size(), kMaxVersionBytes);
  w.U8(static_cast<std::uint8_t>(version_bytes));
  w.Bytes({reinterpret_cast<const std::uint8_t*>(rec.version.data()), version_bytes});
  // The mouse is bit 0 and the opening sits above it: opening 2 with a mouse gives 2 * 2 + 1 = 5,
  // the largest value the decoder takes.
  w.U8(static_cast<std::uint8_t>((rec.mouse ? 1 : 0) | (static_cast<unsigned>(rec.opening) << 1)));
  w.U32(rec.deal);
  w.U32(rec.random_state);
  w.U64(rec.sheet_hash);
  w.U8(static_cast<std::uint8_t>(rec.tables.size()));
  for (const Recording::TableImage& t : rec.tables) {
    w.U8(t.exists ? 1 : 0);
    w.U16(static_cast<std::uint16_t>(t.bytes.size()));
    w.Bytes(t.bytes);
  }
  WritePending(w, rec.pending);
  w.Varint(static_cast<std::uint32_t>(rec.events.size()));
  std::uint32_t poll = 0;
  for (const Recording::Event& e : rec.events) {
    // Events in polls 5, 5 and 12 are stored as 5, 0 and 7, so most distances fit in one byte when
    // input comes close together.
    w.Varint(e.poll - poll);
    poll = e.poll;
    switch (e.kind) {
      case Recording::Event::Kind::kKey:
        w.U8(0);
        w.U8(e.character);
        w.U8(e.scan);
        break;
      case Recording::Event::Kind::kRelease:
        // Buttons 0, 1 and 2 become the kinds 1, 2 and 3, between the key's 0 and the break's 4. A
        // new kind has to start at 6.
        w.U8(static_cast<std::uint8_t>(1 + e.button));
        w.Varint(e.x);
        w.Varint(e.y);
        break;
      case Recording::Event::Kind::kBreak:
        w.U8(4);
        break;
      case Recording::Event::Kind::kClose:
        w.U8(5);
        break;
    }
  }
  w.U8(rec.save_failure);
  w.U8(static_cast<std::uint8_t>(rec.end));
  w.Varint(rec.end_poll);
  // A negative score keeps its bits as an unsigned number, and the decoder's cast turns it back.
  w.U32(static_cast<std::uint32_t>(rec.score));
  w.U16(rec.chips_left);
  w.U8(rec.entry_place);
  const std::size_t name_bytes = std::min<std::size_t>(rec.entry_name.size(), 255);
  w.U8(static_cast<std::uint8_t>(name_bytes));
  w.Bytes({reinterpret_cast<const std::uint8_t*>(rec.entry_name.data()), name_bytes});
  w.U8(rec.exit_code);
  w.U64(rec.screen_hash);

  std::vector<std::uint8_t>& out = w.Out();
  // The check is not written yet but belongs to the length. With 113 bytes so far the body is 113
  // - 13 + 8 = 108, and the finished round has 121.
  const auto body = static_cast<std::uint32_t>(out.size() - kHeaderBytes + kCheckBytes);
  for (int i = 0; i < 4; ++i)
    out[sizeof kMagic + 1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body >> (8 * i));
  // The hash is taken before U64 appends it, and after the length is filled in, so it covers the
  // header as well as the fields.
  w.U64(HashBytes(out));
  // `out` is a reference to the writer's buffer, so a plain return would copy the whole round.
  return std::move(out);
}

// Reads the round at the front of `bytes`; more may follow it, and `used` tells where. On failure
// `rec` is empty, `used` is 0 and `problem` holds one line.
bool DecodeRecording(std::span<const std::uint8_t> bytes, Recording& rec, std::size_t& used, std::string& problem) {
  rec = Recording{};
  used = 0;
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    problem = "this is no recorded round";
    return false;
  }
  if (bytes.size() < kHeaderBytes) {
    problem = "the recording is cut short";
    return false;
  }
  // The format is settled before the length or any field is interpreted, since the layout below is
  // that of this one format.
  if (bytes[sizeof kMagic] != kRecordingFormat) {
    problem = bytes[sizeof kMagic] > kRecordingFormat ? "the recording is of a newer format than this program reads"
                                                      : "the recording's format is unknown";
    return false;
  }
  std::uint32_t body = 0;
  for (int i = 0; i < 4; ++i)
    body |= static_cast<std::uint32_t>(bytes[sizeof kMagic + 1 + static_cast<std::size_t>(i)]) << (8 * i);
  if (body > kMaxRecordingBytes - kHeaderBytes) {
    problem = "the recording is larger than any real round";
    return false;
  }
  // A body shorter than its check would make the subtractions below wrap around. The size test
  // above already ensures that the header can be taken off.
  if (body < kCheckBytes || bytes.size() - kHeaderBytes < body) {
    problem = "the recording is cut short";
    return false;
  }
  const std::size_t total = kHeaderBytes + body;
  const std::span<const std::uint8_t> whole = bytes.first(total);
  std::uint64_t check = 0;
  for (int i = 0; i < 8; ++i)
    check |= static_cast<std::uint64_t>(whole[total - kCheckBytes + static_cast<std::size_t>(i)]) << (8 * i);
  if (check != HashBytes(whole.first(total - kCheckBytes))) {
    problem = "the recording is damaged (its check does not match)";
    return false;
  }

  // The reader sees the fields alone, so a wrong length inside them cannot lead it into the check
  // or the next round.
  Reader r(whole.subspan(kHeaderBytes, body - kCheckBytes));
  const std::uint8_t version_bytes = r.U8();
  if (version_bytes > kMaxVersionBytes) r.Fail("the recording's program version is damaged");
  const auto version = r.Bytes(version_bytes);
  rec.version.assign(version.begin(), version.end());
  const std::uint8_t flags = r.U8();
  // The openings are 0 to 2, so 5 is the top value. Reading goes on after such a failure; the
  // round is refused at the end with the first message.
  if (flags > 5) r.Fail("the recording's flags are damaged");
  rec.mouse = (flags & 1) != 0;
  rec.opening = static_cast<Recording::Opening>(flags >> 1);
  rec.deal = r.U32();
  if (rec.deal >= kDealCount) r.Fail("the recording names no deal");
  rec.random_state = r.U32();
  rec.sheet_hash = r.U64();
  const std::uint8_t tables = r.U8();
  if (r.Ok() && (tables == 0 || tables > kMaxTableImages)) r.Fail("the recording's Top Ten is damaged");
  for (std::uint8_t i = 0; i < tables && r.Ok(); ++i) {
    Recording::TableImage t;
    const std::uint8_t exists = r.U8();
    const std::uint16_t length = r.U16();
    // A missing file must have length 0. An existing file of length 0 is something else, an empty
    // one, and is accepted.
    if (exists > 1 || length > kMaxTableBytes || (exists == 0 && length != 0)) {
      r.Fail("the recording's Top Ten is damaged");
      break;
    }
    t.exists = exists == 1;
    const auto b = r.Bytes(length);
    t.bytes.assign(b.begin(), b.end());
    rec.tables.push_back(std::move(t));
  }
  if (r.Ok()) ReadPending(r, rec.pending);
  const std::uint32_t events = r.Ok() ? r.Varint() : 0;
  // Every event takes at least two bytes, so a count the body cannot hold is
  // refused before anything is kept for it.
  if (events > kMaxEvents || events > r.Left() / 2) r.Fail("the recording holds more input than any real round");
  std::uint32_t poll = 0;
  for (std::uint32_t i = 0; i < events && r.Ok(); ++i) {
    Recording::Event e;
    const std::uint32_t delta = r.Varint();
    // Written as a subtraction because poll + delta could wrap around in 32 bits; poll itself
    // never passes kMaxPolls, so the difference is never negative.
    if (delta > kMaxPolls - poll) {
      r.Fail("the recording is longer than any real round");
      break;
    }
    poll += delta;
    e.poll = poll;
    // Polls with input count from 1, so the first distance must be at least 1. Later ones may be
    // 0, for several events in one poll.
    if (poll == 0) {
      r.Fail("the recording's input is damaged");
      break;
    }
    const std::uint8_t kind = r.U8();
    if (kind == 0) {
      e.kind = Recording::Event::Kind::kKey;
      e.character = r.U8();
      e.scan = r.U8();
      if (e.character != 0 && e.scan != 0) {
        // The scan code of a key with a character is never read: 1.0.0 kept
        // it; this version writes 0.
        if (rec.version == kProgramVersion) {
          r.Fail("the recording holds input this program does not record");
          break;
        }
        // With the scan code gone the event equals the one this version would record, so
        // RecordingDifference sees no change in it.
        e.scan = 0;
      }
    } else if (kind >= 1 && kind <= 3) {
      e.kind = Recording::Event::Kind::kRelease;
      e.button = static_cast<std::uint8_t>(kind - 1);
      const std::uint32_t x = r.Varint(), y = r.Varint();
      if (x >= kScreenWidth || y >= kScreenHeight) {
        r.Fail("the recording's input is damaged");
        break;
      }
      e.x = static_cast<std::uint16_t>(x);
      e.y = static_cast<std::uint16_t>(y);
      if (!rec.mouse || e.button >= kReadButtons) {
        // A release the game never asks for (the middle button, or any with
        // no mouse there): 1.0.0 kept them; this version records none.
        if (rec.version == kProgramVersion) {
          r.Fail("the recording holds input this program does not record");
          break;
        }
        // The event is left out, but its distance has already been added to `poll`, so the events
        // after it keep their places.
        continue;
      }
    } else if (kind == 4) {
      e.kind = Recording::Event::Kind::kBreak;
    } else if (kind == 5) {
      e.kind = Recording::Event::Kind::kClose;
    } else {
      r.Fail("the recording's input is damaged");
      break;
    }
    rec.events.push_back(e);
  }
  rec.save_failure = r.U8();
  const std::uint8_t end = r.U8();
  if (end > 2) r.Fail("the recording's result is damaged");
  rec.end = static_cast<Recording::End>(end);
  rec.end_poll = r.Varint();
  // A round cannot end before its last input; `poll` also counts the releases left out above.
  if (r.Ok() && (rec.end_poll > kMaxPolls || rec.end_poll < poll))
    r.Fail(rec.end_poll > kMaxPolls ? "the recording is longer than any real round"
                                    : "the recording's result is damaged");
  rec.score = static_cast<std::int32_t>(r.U32());
  rec.chips_left = r.U16();
  rec.entry_place = r.U8();
  if (rec.chips_left > kMaxChipsLeft || rec.entry_place > kLastPlace) r.Fail("the recording's result is damaged");
  const std::uint8_t name_bytes = r.U8();
  const auto name = r.Bytes(name_bytes);
  rec.entry_name.assign(name.begin(), name.end());
  rec.exit_code = r.U8();
  rec.screen_hash = r.U64();
  // Bytes left over are refused, so nothing can hide behind the last field.
  if (r.Ok() && r.Left() != 0) r.Fail("the recording's result is damaged");
  // Only printable ASCII passes. This comes before the version is looked up, because
  // VersionProblem puts its text into the message.
  for (const char c : rec.version)
    if (c < 0x20 || c > 0x7e) r.Fail("the recording's program version is damaged");
  if (r.Ok() && !PlaysBackVersion(rec.version)) r.Fail(VersionProblem(rec.version));
  if (r.Ok() && HoldsUnreadPending(rec.pending)) {
    // 1.0.0 wrote these as the machine held them; they were never read.
    if (rec.version != kProgramVersion)
      ClearUnreadPending(rec.pending);
    else
      r.Fail("the recording's waiting input is not as this program writes it");
  }
  // Every failure among the fields ends up here, and a half-read round is emptied before the
  // caller can use it.
  if (!r.Ok()) {
    problem = r.Problem();
    rec = Recording{};
    return false;
  }
  used = total;
  return true;
}

// When a later round is bad, the rounds before it stay in `recordings`; when the bound on polls is
// passed, the list is emptied. The return value, not the list, tells whether the file was
// accepted.
bool DecodeRecordings(std::span<const std::uint8_t> bytes, std::vector<Recording>& recordings, std::string& problem) {
  recordings.clear();
  if (bytes.empty()) {
    problem = "the file is empty";
    return false;
  }
  std::uint64_t polls = 0;
  while (!bytes.empty()) {
    Recording rec;
    std::size_t used = 0;
    if (!DecodeRecording(bytes, rec, used, problem)) {
      // A problem in the first round is given as it is; after two good rounds it reads "round 3:
      // ...".
      if (!recordings.empty()) problem = "round " + std::to_string(recordings.size() + 1) + ": " + problem;
      return false;
    }
    // Nothing is played before the whole file is known to be within the
    // bound: a file of many long rounds is refused as a whole.
    polls += rec.end_poll + kPollsPerRoundStart;
    if (polls > kMaxFilePolls) {
      recordings.clear();
      problem = "the file's rounds are longer together than this program plays back from one file (" +
                std::to_string(kMaxFilePolls) + " polls)";
      return false;
    }
    recordings.push_back(std::move(rec));
    // A decoded round takes at least its header and check, so `bytes` shrinks with each pass and
    // the loop ends.
    bytes = bytes.subspan(used);
  }
  return true;
}

}  // namespace kelpin

namespace kelpin {

namespace {

// Keys are compared only up to key_count, since what lies in the slots behind it is not part of
// the recording.
bool SamePending(const PendingInput& a, const PendingInput& b) {
  if (a.key_count != b.key_count || a.scan_pending != b.scan_pending || a.pending_scan != b.pending_scan ||
      a.close != b.close || a.brk != b.brk)
    return false;
  for (int i = 0; i < a.key_count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (a.keys[k].character != b.keys[k].character || a.keys[k].scan != b.keys[k].scan) return false;
  }
  for (std::size_t i = 0; i < a.buttons.size(); ++i)
    if (a.buttons[i].releases != b.buttons[i].releases || a.buttons[i].x != b.buttons[i].x ||
        a.buttons[i].y != b.buttons[i].y)
      return false;
  return true;
}

}  // namespace

// Gives the first difference as words to put into a sentence, or an empty string when there is
// none. The program version is not compared.
std::string RecordingDifference(const Recording& s, const Recording& r) {
  if (s.mouse != r.mouse) return "whether a mouse was there";
  if (s.opening != r.opening) return "how the round began";
  if (s.deal != r.deal) return "the deal";
  if (s.random_state != r.random_state) return "the random generator's state";
  if (s.sheet_hash != r.sheet_hash) return "the chip sheet";
  // What came of it first: where the input was changed, the result says it too.
  if (s.save_failure != r.save_failure) return "the failed save";
  if (s.end != r.end) return "how the round ended";
  if (s.end_poll != r.end_poll) return "the poll in which the round ended";
  if (s.score != r.score) return "the score";
  if (s.chips_left != r.chips_left) return "the chips left";
  if (s.entry_place != r.entry_place || s.entry_name != r.entry_name) return "the Top Ten entry";
  if (s.exit_code != r.exit_code) return "the exit code";
  if (s.screen_hash != r.screen_hash) return "the final screen";
  if (s.tables.size() != r.tables.size()) return "how often the Top Ten was read";
  for (std::size_t i = 0; i < s.tables.size(); ++i)
    if (s.tables[i] != r.tables[i]) return "the Top Ten as read (" + std::to_string(i + 1) + ")";
  if (!SamePending(s.pending, r.pending)) return "the input waiting at the deal";
  // Runs to the end of the longer list and tests both sizes before indexing. With 3 events against
  // 5, the first three equal, the answer is event 4.
  for (std::size_t i = 0; i < s.events.size() || i < r.events.size(); ++i)
    if (i >= s.events.size() || i >= r.events.size() || s.events[i] != r.events[i])
      return "the input's event " + std::to_string(i + 1);
  return {};
}

}  // namespace kelpin
