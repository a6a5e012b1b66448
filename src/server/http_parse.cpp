/*
 * Turns the bytes of one connection into whole HTTP requests, as a state machine that can stop at
 * any byte and go on when more arrive. Next() drives it by phase_: ReadHead() waits for a complete
 * head, fills request_ and picks the body's framing, then TakeBody() or ReadChunked() moves the
 * body over from in_. They share at_, the mark of how far in_ has been consumed. The caller adds
 * bytes, calls Next() until it reports a request, and calls Take(), which readies the reader for
 * the next one. A refusal stays in phase_, so later calls to Next() report it again.
 */
#include "server/http_parse.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kelpin::server {

namespace {

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated elements of a field's value, trimmed and in lower case.
std::vector<std::string> Elements(std::string_view value) {
  std::vector<std::string> out;
  // Empty elements are dropped, so ",close,,Foo" gives "close" and "foo"; ReadHead() relies on it
  // when it joins Connection values with a comma in front.
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view e = Trim(value.substr(0, comma));
    if (!e.empty()) out.push_back(Lower(e));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::size_t kChunkLineMax = 4096;  // a chunk's size line, extensions and all
constexpr char kMalformed[] = "the request is malformed";
constexpr char kTooLarge[] = "the request is larger than any round";
constexpr char kHeadTooLarge[] = "the request's header fields are too large";

}  // namespace

std::string DecodePercent(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A '%' needs two hex digits after it: "%41" gives 4 * 16 + 1 = 65, an "A". In "%4" or "%zz"
    // the '%' is copied and the loop goes on after it. The output is not scanned again, so "%2541"
    // becomes "%41" and stays that.
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

bool RequestReader::TakeBody() {
  // The smaller of what the body still lacks and what is in. Bytes past left_ stay in in_, since
  // they belong to the next chunk or request.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in_.size() - at_));
  request_.body.append(in_, at_, take);
  at_ += take;
  left_ -= take;
  if (left_ == 0) return true;
  in_.clear();  // all of it was body
  at_ = 0;
  return false;
}

RequestReader::Event RequestReader::Refuse(int status, std::string message) {
  phase_ = Phase::kRefused;
  refusal_ = {status, std::move(message)};
  return Event::kRefused;
}

// line is a view into in_, good only until in_ changes. at_ is left alone: the caller moves it to
// next once it accepts the line, so an incomplete line consumes nothing.
bool RequestReader::Line(std::string_view& line, std::size_t& next) {
  std::size_t nl = in_.find('\n', at_);
  if (nl == std::string::npos) return false;
  line = std::string_view(in_).substr(at_, nl - at_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  next = nl + 1;
  return true;
}

RequestReader::Event RequestReader::Next() {
  for (;;) {
    switch (phase_) {
      case Phase::kRefused:
        return Event::kRefused;
      case Phase::kReady:
        return Event::kRequest;
      case Phase::kIdle:
        // Empty lines before a request line are passed over (a client may
        // end a body with one more CRLF than its length says).
        while (at_ < in_.size() && (in_[at_] == '\r' || in_[at_] == '\n')) ++at_;
        if (at_ == in_.size()) {
          in_.clear();
          at_ = 0;
          return Event::kMore;
        }
        phase_ = Phase::kHead;
        scan_ = at_;
        break;
      case Phase::kHead: {
        Event e = ReadHead();
        // ReadHead() returns kMore for a finished head too, so phase_ tells the cases apart: still
        // kHead means bytes are lacking, while a later phase lets the loop go on to the body or
        // the finished request in this same call.
        if (phase_ == Phase::kHead || phase_ == Phase::kRefused || e == Event::kContinue) return e;
        break;
      }
      case Phase::kLength: {
        if (!TakeBody()) return Event::kMore;
        phase_ = Phase::kReady;
        break;
      }
      default: {
        Event e = ReadChunked();
        if (e != Event::kRequest) return e;
        break;
      }
    }
  }
}

RequestReader::Event RequestReader::ReadHead() {
  // Where the head ends: a line end followed by an empty line.
  std::size_t end = std::string::npos;
  for (std::size_t p = scan_;;) {
    std::size_t nl = in_.find('\n', p);
    if (nl == std::string::npos) {
      scan_ = in_.size();
      break;
    }
    // The bytes stop right after a line end, or after the CR that may begin the empty line. scan_
    // goes back to that '\n' so the next call looks at it again with what has arrived; searching
    // from in_.size() would miss the head's end.
    if (nl + 1 == in_.size() || (in_[nl + 1] == '\r' && nl + 2 == in_.size())) {
      scan_ = nl;
      break;
    }
    if (in_[nl + 1] == '\n') {
      end = nl + 2;
      break;
    }
    if (in_[nl + 1] == '\r' && in_[nl + 2] == '\n') {
      end = nl + 3;
      break;
    }
    p = nl + 1;
  }
  const std::size_t size = (end == std::string::npos ? in_.size() : end) - at_;
  // Checked before asking whether the head is complete, so that one without an end is stopped at
  // the limit too. A first line that passes max_head_ by itself gives 414; otherwise the fields
  // made the head too long, and it is 431.
  if (size > max_head_) {
    std::size_t line_end = in_.find('\n', at_);
    if (line_end == std::string::npos || line_end - at_ > max_head_) {
      return Refuse(414, "the request's target is too long");
    }
    return Refuse(431, kHeadTooLarge);
  }
  if (end == std::string::npos) return Event::kMore;
  std::string_view head = std::string_view(in_).substr(at_, end - at_);
  at_ = end;

  request_ = Request{};
  std::string target;
  int minor = 1;
  int hosts = 0;
  std::vector<std::string> lengths;
  std::string codings;
  bool has_codings = false;
  std::string connection;
  std::string expect;
  bool has_expect = false;
  bool first = true;
  for (std::size_t pos = 0; pos < head.size();) {
    std::size_t nl = head.find('\n', pos);
    std::string_view line = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
      return Refuse(400, kMalformed);
    }
    if (first) {
      first = false;
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return Refuse(400, kMalformed);
      }
      std::string_view method = line.substr(0, sp1);
      std::string_view t = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string_view version = line.substr(sp2 + 1);
      if (!IsToken(method) || t.empty()) return Refuse(400, kMalformed);
      for (char c : t) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F) return Refuse(400, kMalformed);
      }
      // Eight characters such as "HTTP/1.1", the major digit at index 5 and the minor at 7.
      // Another major gets 505 instead of 400, and a minor above 1 is read as 1.1.
      if (version.size() != 8 || version.substr(0, 5) != "HTTP/" ||
          !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
          !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return Refuse(400, kMalformed);
      }
      if (version[5] != '1') return Refuse(505, "this server speaks HTTP/1.0 and HTTP/1.1");
      minor = version[7] == '0' ? 0 : 1;
      request_.method = std::string(method);
      target = std::string(t);
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') return Refuse(400, kMalformed);  // a folded line
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Refuse(400, kMalformed);
    std::string name = Lower(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && u != '\t') || u == 0x7F) return Refuse(400, kMalformed);
    }
    if (name == "host") {
      ++hosts;
    } else if (name == "content-length") {
      lengths.emplace_back(value);
    } else if (name == "transfer-encoding") {
      // Repeated fields are joined with commas as if sent in one, so the check below sees the
      // whole list and finds "chunked" given twice.
      codings += (has_codings ? "," : "") + std::string(value);
      has_codings = true;
    } else if (name == "connection") {
      connection += "," + std::string(value);
    } else if (name == "expect") {
      expect = Lower(value);
      has_expect = true;
    }
    // A repeated name keeps its last value here; the framing and keep-alive decisions use the
    // values gathered above, not this map.
    request_.headers[name] = std::string(value);
  }

  // The request as the handler sees it: the path decoded, the query split.
  std::string_view t = target;
  if (t != "*" && t.front() != '/') {
    std::size_t scheme = StartsWithNoCase(t, "http://") ? 7 : StartsWithNoCase(t, "https://") ? 8 : 0;
    if (scheme == 0) return Refuse(400, kMalformed);
    t.remove_prefix(scheme);  // the absolute form: the path is what follows the authority
    std::size_t path_at = t.find_first_of("/?");
    t = path_at == std::string_view::npos ? std::string_view("/") : t.substr(path_at);
  }
  std::size_t q = t.find('?');
  std::string_view raw_path = t.substr(0, q);
  // The query was cut off before decoding, so a "%3F" in the path becomes a plain '?' in it and
  // starts no query.
  request_.path = raw_path.empty() ? "/" : DecodePercent(raw_path, false);
  if (request_.path.find('\0') != std::string::npos) return Refuse(400, "a path holds no NUL character");
  if (q != std::string_view::npos) {
    std::string_view query = t.substr(q + 1);
    while (!query.empty()) {
      std::size_t amp = query.find('&');
      std::string_view part = query.substr(0, amp);
      if (!part.empty()) {
        std::size_t eq = part.find('=');
        std::string value = eq == std::string_view::npos ? std::string() : DecodePercent(part.substr(eq + 1), true);
        // Split first and decoded after, so "%26" and "%3D" can stand inside a name or value.
        // "a=b=c" gives a the value "b=c", "flag" gets an empty value, and a name given twice
        // keeps its last.
        request_.query[DecodePercent(part.substr(0, eq), true)] = std::move(value);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }

  // The framing.
  if (minor == 1 && hosts == 0) return Refuse(400, "an HTTP/1.1 request needs a Host header");
  if (hosts > 1) return Refuse(400, "the request gives more than one Host");
  if (has_codings && (minor == 0 || !lengths.empty())) {
    return Refuse(400, "the request gives both a length and a transfer coding");
  }
  if (has_codings && Elements(codings) != std::vector<std::string>{"chunked"}) {
    return Refuse(501, "the request's transfer coding is not one this server reads (chunked)");
  }
  std::uint64_t length = 0;
  bool too_large = false;
  for (const std::string& l : lengths) {
    if (l.empty() || !std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return Refuse(400, "the request's length (Content-Length) is not a number");
    }
    // The texts are compared, not the numbers, so "5" and "05" count as different.
    if (l != lengths.front()) return Refuse(400, "the request gives two different lengths (Content-Length)");
  }
  if (!lengths.empty()) {
    for (char c : lengths.front()) {
      // Stops before the multiplication can overflow. With max_body_ at 4096 the bound is 4105 /
      // 10 = 410: "4097" gets through and is refused after the loop, while "41000" has reached
      // 4100 at its last digit and stops here.
      if (length > (max_body_ + 9) / 10) {
        too_large = true;
        break;
      }
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (too_large || length > max_body_) return Refuse(413, kTooLarge);
  }
  const bool body = length > 0 || has_codings;
  if (has_expect && minor == 1) {  // an HTTP/1.0 client's Expect is ignored
    if (expect != "100-continue") return Refuse(417, "the request expects what this server does not do (Expect)");
    continue_ = minor == 1 && body;
  }
  std::vector<std::string> options = Elements(connection);
  auto has = [&](const char* token) { return std::find(options.begin(), options.end(), token) != options.end(); };
  // HTTP/1.1 keeps the connection unless told "close", HTTP/1.0 closes it unless told
  // "keep-alive". The next_ fields hold this until Take(), so KeepAlive() and Minor() go on
  // describing the request taken before.
  next_keep_alive_ = minor == 1 ? !has("close") : has("keep-alive");
  next_minor_ = minor;
  if (length > 0) {
    request_.body.reserve(static_cast<std::size_t>(length));
    left_ = length;
    phase_ = Phase::kLength;
  } else if (has_codings) {
    trailer_ = 0;
    phase_ = Phase::kChunkSize;
  } else {
    phase_ = Phase::kReady;
  }
  if (continue_) {
    continue_ = false;
    return Event::kContinue;
  }
  return Event::kMore;
}

RequestReader::Event RequestReader::ReadChunked() {
  constexpr char kBadChunks[] = "the request's chunked body is malformed";
  for (;;) {
    std::string_view line;
    std::size_t next = 0;
    switch (phase_) {
      case Phase::kChunkSize: {
        if (!Line(line, next)) {
          // (one byte more for the line's CR)
          return in_.size() - at_ > kChunkLineMax + 1 ? Refuse(400, kBadChunks) : Event::kMore;
        }
        if (line.size() > kChunkLineMax) return Refuse(400, kBadChunks);
        std::size_t digits = 0;
        std::uint64_t size = 0;
        while (digits < line.size() && HexValue(line[digits]) >= 0) {
          // Fifteen digits at most, leading zeros included: size stays below 2^60, so neither this
          // multiplication nor the sum with body.size() below can overflow 64 bits.
          if (digits == 15) return Refuse(413, kTooLarge);
          size = size * 16 + static_cast<std::uint64_t>(HexValue(line[digits]));
          ++digits;
        }
        std::string_view rest = Trim(line.substr(digits));
        // For "1a;x=1" the size is 1 * 16 + 10 = 26 and the rest is an extension, which is
        // ignored. Without the digits test an empty line would pass for size 0, the last chunk.
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) return Refuse(400, kBadChunks);
        at_ = next;
        if (size == 0) {
          phase_ = Phase::kTrailer;
        } else {
          if (request_.body.size() + size > max_body_) return Refuse(413, kTooLarge);
          left_ = size;
          phase_ = Phase::kChunkData;
        }
        break;
      }
      case Phase::kChunkData: {
        if (!TakeBody()) return Event::kMore;
        phase_ = Phase::kChunkEnd;
        break;
      }
      case Phase::kChunkEnd: {
        const std::size_t avail = in_.size() - at_;
        if (avail == 0) return Event::kMore;
        if (in_[at_] == '\n') {
          at_ += 1;
        } else if (in_[at_] == '\r') {
          // The LF may still be on its way, so nothing is consumed and the next call looks at the
          // CR again.
          if (avail < 2) return Event::kMore;
          if (in_[at_ + 1] != '\n') return Refuse(400, kBadChunks);
          at_ += 2;
        } else {
          return Refuse(400, kBadChunks);
        }
        phase_ = Phase::kChunkSize;
        break;
      }
      case Phase::kTrailer:
        if (!Line(line, next)) {
          return trailer_ + (in_.size() - at_) > max_head_ ? Refuse(431, kHeadTooLarge) : Event::kMore;
        }
        // Trailer fields are counted against max_head_ and dropped: none reaches request_.headers,
        // where it could replace what the head said.
        trailer_ += next - at_;
        if (trailer_ > max_head_) return Refuse(431, kHeadTooLarge);
        at_ = next;
        if (line.empty()) {
          phase_ = Phase::kReady;
          return Event::kRequest;
        }
        break;
      default:
        return Event::kMore;
    }
  }
}

Request RequestReader::Take() {
  Request r = std::move(request_);
  request_ = Request{};
  keep_alive_ = next_keep_alive_;
  minor_ = next_minor_;
  phase_ = Phase::kIdle;
  // What follows the request stays, since a client may have sent its next one already. at_ and
  // scan_ are positions in in_ and must go back to 0 with the erasure. Call this only after Next()
  // reported kRequest: phase_ is not checked here.
  in_.erase(0, at_);
  at_ = 0;
  scan_ = 0;
  return r;
}

}  // namespace kelpin::server
