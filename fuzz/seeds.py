#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: well-formed files and the edge cases
of both formats. Run from anywhere; it writes next to itself in corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def block(w, h, colour_at, words=None):
    """A 16-colour picture block of w x h pixels: the two dimension words,
    then per row planes 3, 2, 1, 0 of ceil(w/8) bytes each, then the spare
    word."""
    bpl = (w + 7) // 8
    ww, hh = words if words else (w - 1, h - 1)
    out = bytearray(struct.pack("<HH", ww & 0xFFFF, hh & 0xFFFF))
    for y in range(h):
        for plane in (3, 2, 1, 0):
            row = bytearray(bpl)
            for x in range(w):
                if (colour_at(x, y) >> plane) & 1:
                    row[x // 8] |= 0x80 >> (x % 8)
            out += row
    return bytes(out + b"\0\0")


def header(w, h, x=0, y=0):
    return struct.pack("<hhhhII", x, y, w, h, 0, 0)


def chips(x, y):
    # Each 24 x 24 square its own colour, with a frame in another, so that a
    # chip cut from the wrong place shows.
    k = (x // 24) * 6 + (y // 24)
    if x % 24 in (0, 23) or y % 24 in (0, 23):
        return 15 - k % 16
    return (k + 1) % 16


def pictures():
    good = header(144, 144) + block(144, 144, chips)
    seeds = {
        "sheet_144x144": good,
        "sheet_144x144_trailing_bytes": good + b"\xff" * 40,
        "sheet_200x150_larger": header(200, 150) + block(200, 150, chips),
        "sheet_30x20_smaller": header(30, 20) + block(30, 20, chips),
        "sheet_1x1": header(1, 1) + block(1, 1, lambda x, y: 9),
        "sheet_145x144_ragged_edge": header(145, 144) + block(145, 144, chips),
        "sheet_640x204_largest_block": header(640, 204) + block(640, 204, chips),
        "sheet_no_spare_word": good[:-2],
        "sheet_short_by_one": good[:-3],
        "sheet_header_only": header(144, 144),
        "empty": b"",
        "header_15_bytes": header(144, 144)[:15],
        "width_zero": header(0, 144) + block(1, 144, chips),
        "height_negative": header(144, -1) + block(144, 1, chips),
        "block_too_large": header(1000, 1000) + block(8, 8, chips),
        "block_words_disagree": header(144, 144) + block(144, 144, chips, words=(143, 99)),
        "block_words_larger": header(24, 24) + block(24, 24, chips, words=(639, 479)),
        "header_fields_set": header(144, 144, x=-5, y=300)[:8] + b"\xde\xad\xbe\xef" * 2 + block(144, 144, chips),
    }
    return seeds


def score_file(records, end=b"\r\n"):
    out = b""
    for score, name in records:
        out += score + end + name + end
    return out


DEFAULTS = [
    (1900, b"The Big Cheese"), (1800, b"Little Underdog"), (1700, b"Sluggy LongLong"),
    (1600, b"Captain Chaos"), (1500, b"Murphy ^7"), (1400, b"Wobblefrog"), (1300, b"SnailEater II"),
    (1200, b"Killer Tomato 1"), (1100, b"Killer Tomato 2"), (1000, b"Ketchup"),
]


def saved(records):
    return score_file([(b"%10d" % s, n) for s, n in records])


def scores():
    table = saved(DEFAULTS)
    three = saved(DEFAULTS[:3])
    letters4 = saved(DEFAULTS[:3] + [(0, b"x")] + DEFAULTS[4:]).replace(b"         0", b"      four", 1)
    seeds = {
        "defaults_as_saved": table,
        "empty": b"",
        "three_records": three,
        "score_then_word": score_file([(b"  1500 points", b"Ann")] + [(b"%10d" % s, n) for s, n in DEFAULTS[1:]]),
        "blank_lines_ahead": b"\r\n\r\n  \t\r\n" + table,
        "letters_in_fourth_record": letters4,
        "lf_line_ends": score_file([(b"%10d" % s, n) for s, n in DEFAULTS], end=b"\n"),
        "eof_byte_in_second_name": table.replace(b"Little Underdog", b"Little\x1aUnderdog"),
        "eleven_digits": table.replace(b"      1900", b"12345678901", 1),
        "negative_scores": saved([(-5, b"minus five"), (-2147483647, b"lowest"), (2147483647, b"highest")]),
        "range_edges_out": saved([(1, b"a")]).replace(b"         1", b"2147483648", 1),
        "hex_scores": score_file([(b"$7FFFFFFF", b"hex"), (b"$80000000", b"wraps"), (b"$00000000FF", b"zeros"),
                                  (b"$123456789", b"nine"), (b"-$10", b"neg"), (b"$", b"bare")]),
        "signs": score_file([(b"+12", b"plus"), (b"-0", b"minus zero"), (b"+", b"sign only"), (b"--3", b"two")]),
        "long_name_300": saved([(1900, b"N" * 300)] + DEFAULTS[1:]),
        "name_255": saved([(1900, b"M" * 255)] + DEFAULTS[1:]),
        "long_word_40": table.replace(b"      1900", b"1" * 40, 1),
        "cp437_and_controls": saved([(1900, bytes(range(27, 256)).replace(b"\r", b"")), (1800, b"\x00\x01\x09\n")]
                                    + DEFAULTS[2:]),
        "trailing_after_ten": table + b"      9999\r\nextra\r\n\x1a garbage",
        "eof_byte_only": b"\x1a" + table,
        "cr_only_line_ends": score_file([(b"%10d" % s, n) for s, n in DEFAULTS], end=b"\r"),
    }
    return seeds


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def recording(events=(), end=2, end_poll=0, tables=((False, b""),), opening=0, deal=4321000, score=30,
              chips_left=138, place=0, name=b"", exit_code=0, version=b"1.0.0", pending_keys=()):
    """One recorded round as docs/recordings.md lays it out. `events` are
    (poll, kind, payload bytes) with kind 0 a key, 1..3 a release, 4 a break,
    5 a close."""
    body = bytearray([len(version)]) + version
    body += bytes([1 | (opening << 1)]) + struct.pack("<IIQ", deal, 0, 0)
    body += bytes([len(tables)])
    for exists, data in tables:
        body += bytes([1 if exists else 0]) + struct.pack("<H", len(data)) + data
    body += bytes([len(pending_keys)]) + b"".join(bytes(k) for k in pending_keys)
    body += b"\0\0" + b"\0" * 18 + b"\0"
    body += varint(len(events))
    poll = 0
    for at, kind, payload in events:
        body += varint(at - poll) + bytes([kind]) + payload
        poll = at
    body += b"\0" + bytes([end]) + varint(end_poll) + struct.pack("<iHB", score, chips_left, place)
    body += bytes([len(name)]) + name + bytes([exit_code]) + struct.pack("<Q", 0)
    head = b"KLPROUND" + bytes([1]) + struct.pack("<I", len(body) + 8)
    whole = head + bytes(body)
    return whole + struct.pack("<Q", fnv1a64(whole))


def recordings():
    click = lambda x, y: varint(x) + varint(y)
    table = score_file([(b"%10d" % s, n) for s, n in DEFAULTS])
    return {
        "quit_at_once": recording(events=[(3, 0, b"q\0")], end_poll=6),
        "a_few_clicks": recording(events=[(2, 1, click(44, 60)), (9, 2, click(300, 200)), (12, 5, b"")],
                                  end_poll=14, tables=((True, table),)),
        "new_then_replay": recording(opening=1, events=[(1, 0, b"a\0"), (30, 0, b"\0\x3b")], end=1, end_poll=40),
        "two_tables": recording(opening=2, tables=((True, table), (False, b"")), events=[(5, 4, b"")], end_poll=8),
        "pending_keys": recording(pending_keys=[(113, 16)], end_poll=3),
    }


def http():
    """Bytes a client sends: the first byte picks the reader's limits (its
    low six bits the head's, its top two the body's)."""
    limits = bytes([0xff])
    round_body = b"KLPROUND" + bytes(40)
    return {
        "get_keep_alive": limits + b"GET /api/board?deal=ABCD-EF HTTP/1.1\r\nHost: x\r\n\r\n"
                                   b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "post_length": limits + b"POST /api/rounds?name=Ann+B HTTP/1.1\r\nHost: x\r\nContent-Length: 48\r\n"
                                b"Expect: 100-continue\r\n\r\n" + round_body,
        "post_chunked": limits + b"POST /api/rounds?name=x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"8;ext=1\r\nKLPROUND\r\n28\r\n" + bytes(40) + b"\r\n0\r\nX-T: 1\r\n\r\n",
        "http10_bare_lf": limits + b"\r\nGET /a%20b HTTP/1.0\nConnection: keep-alive\n\nHEAD / HTTP/1.0\n\n",
        "absolute_form": limits + b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\nGET http://x/p?q HTTP/1.1\r\nHost: x\r\n\r\n",
        "bad_length": limits + b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
        "two_lengths": limits + b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
        "small_limits": bytes([0x40]) + b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 301\r\n\r\n",
    }


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("pictures", pictures())
    write("scores", scores())
    write("recordings", recordings())
    write("http", http())
