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


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("pictures", pictures())
    write("scores", scores())
