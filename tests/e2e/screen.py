"""The game's screen as a player reads it, and as it must look.

expected() paints the whole 640 x 480 picture that the game must show for a
given state (board, chip in hand, counters, Top Ten), from the layout's
coordinates and the palette; read_* read that state back from a screenshot.
"""

import harness as H
from harness import BLACK, DARK_GREEN, DARK_BLUE, GREY, BLUE, CYAN, WHITE, WIDTH, HEIGHT

DEFAULT_TABLE = [("The Big Cheese", 1900), ("Little Underdog", 1800), ("Sluggy LongLong", 1700),
                 ("Captain Chaos", 1600), ("Murphy ^7", 1500), ("Wobblefrog", 1400), ("SnailEater II", 1300),
                 ("Killer Tomato 1", 1200), ("Killer Tomato 2", 1100), ("Ketchup", 1000)]

BUTTONS = {"new": (504, 216), "replay": (504, 240), "quit": (504, 264)}  # top-left corners, 72 x 20
NEXT_CHIP = (536, 96)


def cell_corner(c, r):
    return 24 * c + 8, 24 * r + 24


def cell_centre(c, r):
    x, y = cell_corner(c, r)
    return x + 12, y + 12


class Screen:
    def __init__(self, sheet):
        self.chips = H.read_sheet(sheet)
        self.pictures = dict(self.chips)
        self.pictures[37] = H.EMPTY_CELL
        self.code_of = {v: k for k, v in self.pictures.items()}
        if len(self.code_of) != 37:
            raise H.Failure("Kelpin.ima: two chip pictures are alike, or a chip looks like the empty cell")
        self.letters = H.Lettering()

    # --- reading ---------------------------------------------------------------
    def read_board(self, picture):
        """{(c, r): code} of the occupied cells; raises if a cell shows neither a chip nor an empty cell."""
        board, odd = {}, []
        for c in range(1, 19):
            for r in range(1, 11):
                code = self.code_of.get(picture.block(*cell_corner(c, r), 24, 24))
                if code is None:
                    odd.append((c, r))
                elif code != 37:
                    board[(c, r)] = code
        return board, odd

    def read_next(self, picture):
        return self.code_of.get(picture.block(*NEXT_CHIP, 24, 24))

    def read_panel(self, picture):
        return (self.letters.read(picture, 488, 54, 10, CYAN), self.letters.read(picture, 488, 174, 13, CYAN))

    def read_place(self, picture, place):
        x, y = (48, 328 + 12 * place) if place <= 5 else (328, 328 + 12 * (place - 5))
        return self.letters.read(picture, x, y, 19, CYAN).rstrip(), self.letters.read(picture, x + 152, y, 8, CYAN)

    def read_title(self, picture):
        return self.letters.read(picture, 80, 4, 64, WHITE)

    # --- painting ----------------------------------------------------------------
    def expected(self, title, board, next_chip, chips_left, score, table):
        px = bytearray([BLACK]) * (WIDTH * HEIGHT)

        def bar(x1, y1, x2, y2, colour):
            for y in range(y1, y2 + 1):
                px[y * WIDTH + x1:y * WIDTH + x2 + 1] = bytes([colour]) * (x2 - x1 + 1)

        def frame(x1, y1, x2, y2, colour):
            bar(x1, y1, x2, y1, colour)
            bar(x1, y2, x2, y2, colour)
            bar(x1, y1, x1, y2, colour)
            bar(x2, y1, x2, y2, colour)

        def picture(x, y, block):
            for j in range(24):
                px[(y + j) * WIDTH + x:(y + j) * WIDTH + x + 24] = block[24 * j:24 * j + 24]

        def text(layers):
            for (x, y), colour in layers.items():
                px[y * WIDTH + x] = colour

        bar(0, 17, 639, 479, GREY)
        bar(0, 0, 639, 15, DARK_BLUE)
        widgets = [(504, 216, 72, 20, 72, 20, "N e u"), (504, 240, 72, 20, 72, 20, "A l t"),
                   (504, 264, 72, 20, 72, 20, "Q u i t"), (32, 304, 544, 120, 546, 122, "T o p   T e n :"),
                   (32, 48, 432, 240, 434, 242, None)]
        for x, y, w, h, ow, oh, caption in widgets:
            bar(x, y, x + w - 1, y + h - 1, DARK_BLUE)
            frame(x - 1, y - 1, x - 1 + ow, y - 1 + oh, BLUE)
            frame(x - 2, y - 2, x - 2 + ow, y - 2 + oh, BLACK)
            if caption:
                layers = {}
                self.letters.draw(layers, x + 7, y + 8, caption, DARK_GREEN)
                self.letters.draw(layers, x + 9, y + 8, caption, BLACK)
                self.letters.draw(layers, x + 8, y + 8, caption, WHITE)
                text(layers)
        layers = {}
        self.letters.raised(layers, 80, 4, title, WHITE, right=2)
        for y, caption in ((54, "Chips: xxx"), (78, "Nächster Chip:"), (174, "Punkte: xxxxx")):
            self.letters.raised(layers, 488, y, caption, CYAN)
        text(layers)
        for c in range(1, 19):
            for r in range(1, 11):
                picture(*cell_corner(c, r), self.pictures[board.get((c, r), 37)])
        bar(543, 54, 576, 64, GREY)
        bar(551, 174, 600, 184, GREY)
        layers = {}
        self.letters.raised(layers, 544, 54, "%3d" % chips_left, CYAN)
        self.letters.raised(layers, 552, 174, "%5d" % score, CYAN)
        text(layers)
        picture(*NEXT_CHIP, self.pictures[next_chip])
        bar(32, 328, 575, 407, GREY)
        rows = []
        for place, (name, points) in enumerate(table, 1):
            x, y = (48, 328 + 12 * place) if place <= 5 else (328, 328 + 12 * (place - 5))
            rows.append((x, y, "%2d. %s" % (place, name), "%8d" % points))
        for colour, dx in ((BLACK, 1), (DARK_GREEN, -1), (CYAN, 0)):
            layers = {}
            for x, y, place_text, score_text in rows:
                self.letters.draw(layers, x + dx, y, place_text, colour)
                self.letters.draw(layers, x + 152 + dx, y, score_text, colour)
            text({k: v for k, v in layers.items() if 0 <= k[0] < WIDTH})
        return bytes(px)

    @staticmethod
    def differences(picture, expected, ignore=None):
        """None if the picture is the expected one, else a description of where it is not."""
        bad = [i for i in range(WIDTH * HEIGHT) if picture.pixels[i] != expected[i]
               and not (ignore and ignore(i % WIDTH, i // WIDTH))] if picture.pixels != expected else []
        if not bad:
            return None
        xs, ys = [i % WIDTH for i in bad], [i // WIDTH for i in bad]
        first = bad[:4]
        return "%d pixels off, within (%d, %d)-(%d, %d); first %s" % (
            len(bad), min(xs), min(ys), max(xs), max(ys),
            ", ".join("(%d, %d) colour %d instead of %d" % (i % WIDTH, i // WIDTH, picture.pixels[i], expected[i])
                      for i in first))
