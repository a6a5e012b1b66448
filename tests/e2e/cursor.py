"""Playing without a mouse: a session driven through the cell cursor.

A driver stands in for a session: where a scenario clicks, it steps the cursor
there from the board's corner with the arrow keys (or a pad's d-pad) and
presses Space (or A); where it types a name, the keyboard types as always and
a pad turns the letter wheel. Everything else goes to the session.

Each click starts with the pointer moved to the window's corner, as the
harness moves it for the keyboard's focus: the cursor lets go there and the
first step takes it up on cell (1, 1), so every path starts from there.
"""

import json
import os
import tempfile
import time

import harness as H
import screen as S

BUTTON_COLUMN = 19
BUTTON_TOPS = [S.BUTTONS[b][1] for b in ("new", "replay", "quit")]
# The pad's letter wheel, as the host turns it: A-Z, a-z, 0-9, space . - ' and
# the letters of code page 437's upper half.
WHEEL = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-'"
         + bytes(list(range(128, 155)) + list(range(160, 166)) + [225]).decode("cp437"))
# The browser's standard mapping, by the names the desktop's test pad takes.
STANDARD = {"a": 0, "b": 1, "x": 2, "y": 3, "back": 8, "start": 9, "up": 12, "down": 13, "left": 14, "right": 15}
PAD_KEYS = {"Return": "start", "a": "y", "n": "x", "q": "back", "Escape": "back", "BackSpace": "b"}


def spot_of(x, y):
    """The cursor's spot for the game pixel a click aims at: a board cell, or (19, button)."""
    if x >= 464:
        return BUTTON_COLUMN, min(3, max(1, 1 + (y - BUTTON_TOPS[0] + 2) // 24))
    return (x - 32) // 24 + 1, (y - 48) // 24 + 1


def spot_centre(spot):
    c, r = spot
    if c == BUTTON_COLUMN:
        return S.BUTTONS["new"][0] + 36, BUTTON_TOPS[r - 1] + 10
    return S.cell_centre(c, r)


def path_from_corner(spot):
    """The steps from cell (1, 1): along the first row (off its end onto the first button), then down."""
    c, r = spot
    return ["right"] * (c - 1) + ["down"] * (r - 1)


class Driver:
    def __init__(self, session, screen):
        self.s, self.screen = session, screen
        self.web = not hasattr(session, "point_inside")
        self.clicks = 0

    def __getattr__(self, name):
        return getattr(self.s, name)

    def leave(self):
        """The pointer to the screen's corner: the cursor lets go of its spot."""
        if self.web:
            # The page cannot move the pointer, so it stays where it was sent last: a move to the
            # same point again would be no move at all.
            left, top, _, _ = self.s._canvas_rect()
            # The browser hands a mouse move to the page at its next frame, after keys sent later:
            # the driver waits for each move to arrive before it steps.
            before = self.s.run_js("window.kelpinMoves === undefined ? (window.kelpinMoves = 0, window.addEventListener("
                                   "'pointermove', function () { window.kelpinMoves++; }, true), 0) : window.kelpinMoves")
            self.moved = 1 - getattr(self, "moved", 0)
            # (A line the page shows below the game may push the canvas's top out of sight.)
            self.s._input("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": max(left, 0) + 1 + self.moved,
                                                        "y": max(top, 0) + 1 + self.moved})
            self.s.wait_js("the mouse's move on the page", "window.kelpinMoves > %d" % before)
        else:
            self.s.point_inside()

    def click(self, x, y, button=1, exact=None):
        assert exact is None, "the cursor clicks in the middle of its spot"
        spot = spot_of(x, y)
        self.leave()
        self.steps(["up"] + path_from_corner(spot), "left" if button == 1 else "right")
        self.clicks += 1
        if not self.web:
            self.wait_pointer(spot)
        elif self.clicks == 1:
            self.wait_frame(spot)

    def wait_pointer(self, spot):
        """Waits for the window's real pointer in the middle of the spot (the window moves it there)."""
        want = self.s.to_window(*spot_centre(spot))
        deadline = time.monotonic() + H.TIMEOUT
        while True:
            out = self.s._x("xdotool", "getmouselocation", "--shell")
            at = dict(line.split("=", 1) for line in out.split())
            geo = dict(line.split("=", 1) for line in self.s._x("xdotool", "getwindowgeometry", "--shell",
                                                                 str(self.s.window)).split())
            got = int(at["X"]) - int(geo["X"]), int(at["Y"]) - int(geo["Y"])
            if abs(got[0] - want[0]) <= 1 and abs(got[1] - want[1]) <= 1:
                return
            if time.monotonic() > deadline:
                self.s.fail("the pointer moved to spot %s at %s" % (spot, want), "the pointer at %s" % (got,))
            time.sleep(0.01)  # polling the pointer's place, not pacing the game

    def wait_frame(self, spot):
        """Waits for the page's frame around the spot, in game pixels."""
        c, r = spot
        want = [S.BUTTONS["new"][0], BUTTON_TOPS[r - 1]] if c == BUTTON_COLUMN else list(S.cell_corner(c, r))
        js = ("(function(){var f=document.querySelector('[data-cursor=frame]'),c=document.getElementById('screen');"
              "if(!f||f.style.display!=='block')return null;var a=f.getBoundingClientRect(),b=c.getBoundingClientRect();"
              "return [Math.round((a.left+2-b.left)*640/b.width),Math.round((a.top+2-b.top)*480/b.height)];})()")
        self.s.wait_js("the page's frame around spot %s at %s" % (spot, want), js, lambda got: got == want)

    def check_arrow_in_entry(self):
        """In the name entry an arrow key is the program's: Up types the letter of its scan code, H."""
        p = self.s.shot()
        import scenarios as SC
        place = next((k for k in range(1, 11)
                      if self.screen.letters.read(p, *SC.entry_cursor_at(k), 1, H.WHITE) == "_"), None)
        if place is None:
            self.s.fail("the name entry's cursor on the Top Ten", "none")
        x, y = SC.entry_cursor_at(place)
        self.s.key("Up")
        self.s.wait_for("Up in the name entry typing H", lambda q: (
            self.screen.letters.read(q, x, y, 2, H.WHITE) == "H_", "the entry showing %r" % (
                self.screen.letters.read(q, x, y, 2, H.WHITE),)))
        self.s.key("BackSpace")
        self.s.wait_for("the H taken back", lambda q: (self.screen.letters.read(q, x, y, 1, H.WHITE) == "_", "no"))


class Keys(Driver):
    """The arrow keys and Space."""
    NAMES = {"up": "Up", "down": "Down", "left": "Left", "right": "Right"}

    def __init__(self, session, screen):
        super().__init__(session, screen)
        self.entries = 0

    def steps(self, moves, button):
        assert button == "left", "the keyboard has only the left button"
        names = [self.NAMES[m] for m in moves] + ["space"]
        if self.web:
            import web_session as W
            for name in names:
                self.s._chord([], *W._key(name))
        else:
            self.s._x("xdotool", "key", "--delay", "4", *names)

    def type(self, text):
        self.check_arrow_in_entry()
        self.s.type(text)


class Pad(Driver):
    """A gamepad: the desktop's through SDL's virtual joystick, the page's through a scripted
    navigator.getGamepads."""

    def __init__(self, session, screen, fifo=None):
        super().__init__(session, screen)
        self.fifo = fifo
        self.scripted = False
        if not self.web:
            self.fd = os.open(fifo, os.O_RDWR)
            self.send(["attach"])
            time.sleep(0.5)  # the pad's arrival is taken at the window's next poll

    def send(self, commands):
        """Commands to the pad: "attach" (the desktop's), or (button, pressed)."""
        if self.web and not self.scripted:
            # The pad is there from the page's start (SCRIPTED_PAD_JS runs before the page's own
            # scripts), and the page's help line names its buttons.
            self.s.wait_js("the page's help line naming the pad's buttons",
                           "!document.getElementById('pad-help').hidden")
            self.scripted = True
        if self.web:
            # Each state is read in its turn: the next command waits until the page has read them all.
            self.s.run_js("kelpinTestPad.push(%s)" % json.dumps([[STANDARD[b], down] for b, down in commands]))
            # The page reads the pad every 8 ms while its program runs, and no more once it has ended:
            # the Back that quits is taken at its press, and its release may then stay unread.
            try:
                self.s.wait_js("the page reading the pad",
                               "kelpinTestPad.pending() === 0 || document.body.dataset.state !== 'running'")
            except H.Failure as e:
                raise H.Failure("%s; the page: %s, %s" % (e, self.s.page_state(), self.s.run_js(
                    "JSON.stringify({pending: kelpinTestPad.pending(), visibility: document.visibilityState, "
                    "help_hidden: document.getElementById('pad-help').hidden})")))
            return
        lines = [c if isinstance(c, str) else "%s %s" % ("press" if c[1] else "release", c[0]) for c in commands]
        os.write(self.fd, ("\n".join(lines) + "\n").encode())

    def press(self, *buttons):
        self.send([c for b in buttons for c in ((b, True), (b, False))])

    def steps(self, moves, button):
        if self.clicks == 5:
            self.replug()
        self.press(*moves, "a" if button == "left" else "b")

    def replug(self):
        """The pad goes away mid-round and comes back: the game plays on, as if nothing happened."""
        if self.web:
            self.send([])
            self.s.run_js("kelpinTestPad.plug(false)")
            self.s.wait_js("the page's help line gone with the pad", "document.getElementById('pad-help').hidden")
            self.s.run_js("kelpinTestPad.plug(true)")
            self.s.wait_js("the page's help line back with the pad", "!document.getElementById('pad-help').hidden")
        else:
            self.send(["detach"])
            time.sleep(0.3)
            self.send(["attach"])
            time.sleep(0.5)  # the pad's arrival is taken at the window's next poll

    def key(self, *names):
        for name in names:
            self.press(PAD_KEYS[name])
            time.sleep(0.12)

    def type(self, text):
        """Turns the wheel to each letter (the shorter way round) and takes it; paced as a player
        turns it, one step at a time, so that the entry takes every key."""
        at, n = 0, len(WHEEL)
        for ch in text:
            want = WHEEL.index(ch)
            up = (want - at) % n
            # The first up shows the wheel's letter; the rest turn it.
            moves = ["up"] + (["up"] * up if up <= n - up else ["down"] * (n - up))
            for m in moves:
                self.press(m)
                time.sleep(0.12)
            self.press("a")
            time.sleep(0.12)
            at = want

    def close(self):
        if not self.web:
            os.close(self.fd)
        self.s.close()


def pad_fifo():
    """A FIFO for the desktop's test pad, in a folder of its own; (path, folder)."""
    folder = tempfile.mkdtemp(prefix="kelpin-pad-")
    path = os.path.join(folder, "pad")
    os.mkfifo(path)
    return path, folder


# The page's pad, for the session's before_page: the Gamepad API answered from
# a queue of states, one taken at each read, so that every press and release
# is seen in its turn.
SCRIPTED_PAD_JS = """
(function () {
  var state = {buttons: [], axes: [0, 0, 0, 0]}, queue = [], present = true;
  for (var i = 0; i < 17; i++) state.buttons.push(false);
  Object.defineProperty(navigator, 'getGamepads', {configurable: true, value: function () {
    if (!present) return [null];
    if (queue.length) state = queue.shift();
    return [{id: 'Test pad', index: 0, connected: true, mapping: 'standard', timestamp: performance.now(),
             axes: state.axes.slice(), buttons: state.buttons.map(function (p) {
               return {pressed: p, touched: p, value: p ? 1 : 0}; })}];
  }});
  window.kelpinTestPad = {pending: function () { return queue.length; },
                          plug: function (on) { present = on; }, push: function (changes) {
    changes.forEach(function (c) {
      var last = queue.length ? queue[queue.length - 1] : state;
      var next = {buttons: last.buttons.slice(), axes: last.axes.slice()};
      next.buttons[c[0]] = !!c[1];
      queue.push(next);
    });
  }};
  return true;
})()
"""
