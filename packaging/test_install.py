#!/usr/bin/env python3
"""Tests of the installed game.

Installs the build into a temporary DESTDIR under a prefix of its own and
checks what a player gets:

  tree      the installed files, the desktop entry, the AppStream data, the
            icons, the copyright, the manual page, and the command's folder
            by prefix;
  launcher  the command `kelpin` without a display: which folder the game runs
            in, the data folder and its chip sheet, --help and --version;
  window    the installed game under Xvfb: it runs in the data folder, reads
            and keeps the Top Ten there, reads the sheet it finds, and has
            its icon;
  round     a whole round through the installed command, played by the
            end-to-end player (tests/e2e), and the name entered for it saved
            in the data folder.

  test_install.py --build BUILD_DIR --version X.Y.Z --launcher-dir games|bin --group tree|launcher|window|round

Exit status 77 (skipped) when a tool the group needs is not installed.
"""

import argparse
import configparser
import gzip
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest
import xml.etree.ElementTree as ElementTree

SKIP = 77
PREFIX = "/opt/kelpin-test"
OPTS = None  # the command line
ROOT = None  # the installed prefix inside the DESTDIR
SCRATCH = None

LAUNCHER = "bin/kelpin"  # under the prefix; from the command line
# What the installed tree holds, no more and no less, besides the launcher.
SHIPPED = {
    "libexec/kelpin/kelpin",
    "share/kelpin/Kelpin.ima",
    "share/applications/kelpin.desktop",
    "share/metainfo/com.kelpin.kelpin.metainfo.xml",
    *(f"share/icons/hicolor/{size}x{size}/apps/kelpin.png" for size in (16, 22, 24, 32, 48, 64, 128, 256)),
    "share/icons/hicolor/scalable/apps/kelpin.svg",
    "share/man/man6/kelpin.6.gz",
    "share/doc/kelpin/copyright",
    "share/doc/kelpin/changelog.gz",
}
EXECUTABLES = {"libexec/kelpin/kelpin"}
NO_DISPLAY_LINE = "kelpin: cannot start the 640x480 16-colour display"
RUN_ERROR = re.compile(r"^Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\n$")
LAUNCHER_FAILURE = 127
GUARD = 60  # seconds before a hung program is killed; never an assertion
E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e")


def installed(rel):
    return os.path.join(ROOT, rel)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def png_size(path):
    data = read(path)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def install_tree():
    global ROOT, SCRATCH
    SCRATCH = tempfile.mkdtemp(prefix="kelpin-install-")
    dest = os.path.join(SCRATCH, "dest")
    env = dict(os.environ, DESTDIR=dest)
    run = subprocess.run(["cmake", "--install", OPTS.build, "--prefix", PREFIX], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=GUARD)
    if run.returncode != 0:
        sys.exit(f"cmake --install failed:\n{run.stdout}")
    ROOT = dest + PREFIX


def score_file(places):
    """Kelpin.hsc as the game writes it: score right-aligned in 10, name, CR LF."""
    out = b""
    for name, score in places:
        out += b"%10d\r\n" % score + name + b"\r\n"
    return out


DEFAULT_TABLE = [(b"The Big Cheese", 1900), (b"Little Underdog", 1800), (b"Sluggy LongLong", 1700),
                 (b"Captain Chaos", 1600), (b"Murphy ^7", 1500), (b"Wobblefrog", 1400), (b"SnailEater II", 1300),
                 (b"Killer Tomato 1", 1200), (b"Killer Tomato 2", 1100), (b"Ketchup", 1000)]
# A header announcing a 144 x 144 sheet and nothing after it: the game refuses
# it with run-time error 100.
SHORT_SHEET = struct.pack("<hhhhII", 0, 0, 144, 144, 0, 0)


class Case(unittest.TestCase):
    """A scratch folder per test, with an unrelated current folder and a home."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="case-", dir=SCRATCH)
        self.cwd = self.mkdir("somewhere")
        self.home = self.mkdir("home")
        self.xdg = os.path.join(self.dir, "xdg")

    def mkdir(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path)
        return path

    def env(self, **changes):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LC_ALL": "C.UTF-8",
               "XDG_DATA_HOME": self.xdg}
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def run_program(self, program, args=(), cwd=None, env=None):
        return subprocess.run([program, *args], cwd=cwd or self.cwd, env=env or self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=GUARD, umask=0o022)

    def data_folder(self):
        return os.path.join(self.xdg, "kelpin")

    def assertEmptyFolder(self, path):
        self.assertEqual(os.listdir(path), [], f"{path} was written to")

    def assertMode(self, path, mode):
        self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), mode, path)


class Tree(Case):
    def test_holds_exactly_the_shipped_files_with_their_modes(self):
        found = set()
        for top, dirs, files in os.walk(ROOT):
            for d in dirs:
                self.assertMode(os.path.join(top, d), 0o755)
            for f in files:
                found.add(os.path.relpath(os.path.join(top, f), ROOT))
        self.assertEqual(found, SHIPPED | {LAUNCHER})
        for rel in SHIPPED:
            self.assertMode(installed(rel), 0o755 if rel in EXECUTABLES else 0o644)
        self.assertMode(installed(LAUNCHER), 0o755)

    def test_sheet_is_the_one_the_build_drew(self):
        self.assertEqual(read(installed("share/kelpin/Kelpin.ima")), read(os.path.join(OPTS.build, "Kelpin.ima")))

    def test_icons_have_their_sizes(self):
        for size in (16, 22, 24, 32, 48, 64, 128, 256):
            self.assertEqual(png_size(installed(f"share/icons/hicolor/{size}x{size}/apps/kelpin.png")), (size, size))
        svg = ElementTree.parse(installed("share/icons/hicolor/scalable/apps/kelpin.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 64 64")
        self.assertGreater(len(svg), 1, "the SVG draws nothing")

    def test_desktop_entry_is_valid_and_starts_the_launcher(self):
        path = installed("share/applications/kelpin.desktop")
        check = subprocess.run(["desktop-file-validate", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
        self.assertEqual((check.returncode, check.stdout), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        e = entry["Desktop Entry"]
        self.assertEqual(e["Name"], "Kelpin")
        self.assertEqual(e["Exec"], os.path.basename(LAUNCHER))
        self.assertEqual(e["Icon"], "kelpin")
        self.assertEqual(e["Terminal"], "false")
        self.assertLessEqual({"Game", "LogicGame"}, set(e["Categories"].split(";")))

    def test_metainfo_is_valid_and_names_what_is_installed(self):
        path = installed("share/metainfo/com.kelpin.kelpin.metainfo.xml")
        check = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertNotIn("\nW:", "\n" + check.stdout)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.findtext("id"), "com.kelpin.kelpin")
        self.assertEqual(component.find("launchable").text, "kelpin.desktop")
        self.assertEqual(component.findtext("provides/binary"), "kelpin")
        self.assertEqual(component.findtext("project_license"), "GPL-3.0-or-later")
        self.assertTrue(component.findtext("developer_name"))
        # Every release with its notes, the newest first and the build's own.
        releases = component.findall("releases/release")
        self.assertEqual([r.get("version") for r in releases][:1], [OPTS.version])
        self.assertIn("1.0.0", [r.get("version") for r in releases])
        for release in releases:
            self.assertTrue(release.findall("description/ul/li"), release.get("version"))
        # A screenshot only where the build was told where it is published.
        for image in component.findall("screenshots/screenshot/image"):
            self.assertTrue(image.text.startswith("https://"), image.text)

    def test_copyright_names_the_licences(self):
        text = read(installed("share/doc/kelpin/copyright")).decode("utf-8")
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nLicense: GPL-3+\n", text)
        self.assertIn("/usr/share/common-licenses/GPL-3", text)
        self.assertIn("Uni2-VGA8", text)
        self.assertNotIn("All rights reserved", text)

    def test_the_command_goes_to_games_under_usr_and_to_bin_elsewhere(self):
        if OPTS.launcher_dir != "bin":
            self.skipTest(f"the build fixes the command's folder ({OPTS.launcher_dir})")
        for prefix, folder in (("/usr", "games"), ("/usr/local", "bin"), ("/home/player/.local", "bin")):
            with self.subTest(prefix=prefix):
                dest = os.path.join(self.dir, folder + prefix.replace("/", "_"))
                run = subprocess.run(["cmake", "--install", OPTS.build, "--prefix", prefix, "--component", "game"],
                                     env=dict(os.environ, DESTDIR=dest), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, timeout=GUARD)
                self.assertEqual(run.returncode, 0, run.stdout)
                commands = [os.path.relpath(os.path.join(top, f), dest + prefix)
                            for top, _, files in os.walk(dest + prefix) for f in files if f == "kelpin"]
                self.assertEqual(sorted(commands), sorted([f"{folder}/kelpin", "libexec/kelpin/kelpin"]))
                version = self.run_program(os.path.join(dest + prefix, folder, "kelpin"), ["--version"])
                self.assertTrue(version.stdout.startswith(f"kelpin {OPTS.version}\n"), version.stdout)

    def test_manual_page_renders_without_warnings(self):
        path = installed("share/man/man6/kelpin.6.gz")
        text = gzip.decompress(read(path)).decode("utf-8")
        self.assertIn(f'"kelpin {OPTS.version}"', text.splitlines()[1])
        for section in ("RULES", "SCORING", "BUTTONS AND KEYS", "FILES", "EXIT STATUS"):
            self.assertIn(f".SH {section}\n", text)
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        check = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.assertEqual((check.returncode, check.stderr), (0, ""))


class Launcher(Case):
    """The launcher with no display: the game it starts ends at once (exit
    status 1, one line), after the launcher has chosen and prepared its folder."""

    def launch(self, *args, cwd=None, env=None, program=None):
        env = env or self.env()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return self.run_program(program or installed(LAUNCHER), args, cwd=cwd, env=env)

    def assertGameRan(self, run):
        # The game, not the launcher, ended the run: its one no-display line.
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stderr.startswith(NO_DISPLAY_LINE), run.stderr)
        self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
        self.assertEqual(run.stdout, "")

    def test_help_and_version_answer_without_display_or_files(self):
        for program in (installed(LAUNCHER), installed("libexec/kelpin/kelpin")):
            # A display that does not exist: opening a window would fail.
            env = self.env(DISPLAY=":9999")
            version = self.run_program(program, ["--version"], env=env)
            self.assertEqual((version.returncode, version.stderr), (0, ""), program)
            self.assertTrue(version.stdout.startswith(f"kelpin {OPTS.version}\n"), version.stdout)
            self.assertIn("License GPL-3.0-or-later", version.stdout)
            helped = self.run_program(program, ["--help"], env=env)
            self.assertEqual((helped.returncode, helped.stderr), (0, ""), program)
            self.assertTrue(helped.stdout.startswith("Usage: kelpin [--deal CODE | --daily] [--record FILE]\n"),
                            helped.stdout)
            self.assertEmptyFolder(self.cwd)
            self.assertFalse(os.path.exists(self.xdg))

    def test_other_arguments_are_ignored(self):
        run = self.launch("--frobnicate", "-v", "Kelpin.ima")
        self.assertGameRan(run)
        self.assertTrue(os.path.isfile(os.path.join(self.data_folder(), "Kelpin.ima")))

    def test_recorded_rounds_are_named_from_the_folder_the_command_started_in(self):
        # The launcher runs the game in the data folder; the files the options
        # name are still the ones beside the player.
        example = os.path.join(OPTS.build, "kelpin_example_round")
        if not os.access(example, os.X_OK):
            self.skipTest("no kelpin_example_round in the build (the tests were not built)")
        subprocess.run([example, os.path.join(self.cwd, "round.kr")], check=True, timeout=GUARD)
        run = self.launch("--verify", "round.kr", "--save-table", "table.hsc")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.startswith("round.kr: deal ") or run.stdout.startswith(self.cwd), run.stdout)
        self.assertTrue(run.stdout.rstrip().endswith("plays back"), run.stdout)
        self.assertTrue(os.path.isfile(os.path.join(self.cwd, "table.hsc")))
        # A file that is no recording, and one that is not there: a line each, 65 and 66.
        write(os.path.join(self.cwd, "notes.txt"), b"not a round\n")
        for name, code in (("notes.txt", 65), ("missing.round", 66)):
            run = self.launch("--verify", name)
            self.assertEqual((run.returncode, run.stdout.count("\n")), (code, 1), run.stdout + run.stderr)
        # Usage errors are refused before any window or folder is made.
        for args in (["--deal", "NOPE-00"], ["--deal"], ["--daily", "--deal", "D52N-YY"], ["--speed", "2"],
                     ["--replay", "x.round", "--speed", "0"], ["--verify"]):
            refused = self.launch(*args)
            self.assertEqual((refused.returncode, refused.stdout, refused.stderr.count("\n")), (64, "", 1),
                             (args, refused.stderr))

    def test_data_folder_is_made_private_and_gets_the_installed_sheet(self):
        self.xdg = os.path.join(self.dir, "not", "yet")
        run = self.launch()
        self.assertGameRan(run)
        for folder in (os.path.join(self.dir, "not"), self.xdg, self.data_folder()):
            self.assertMode(folder, 0o700)
        sheet = os.path.join(self.data_folder(), "Kelpin.ima")
        self.assertEqual(read(sheet), read(installed("share/kelpin/Kelpin.ima")))
        self.assertMode(sheet, 0o644)
        self.assertEqual(os.listdir(self.data_folder()), ["Kelpin.ima"])  # no temporary left behind
        self.assertEmptyFolder(self.cwd)

    def test_without_xdg_data_home_the_folder_is_under_home(self):
        for xdg in (None, "", "relative/share"):
            with self.subTest(XDG_DATA_HOME=xdg):
                shutil.rmtree(os.path.join(self.home, ".local"), ignore_errors=True)
                run = self.launch(env=self.env(XDG_DATA_HOME=xdg))
                self.assertGameRan(run)
                sheet = os.path.join(self.home, ".local", "share", "kelpin", "Kelpin.ima")
                self.assertEqual(read(sheet), read(installed("share/kelpin/Kelpin.ima")))
                self.assertEmptyFolder(self.cwd)

    def test_players_own_sheet_is_never_replaced(self):
        os.makedirs(self.data_folder())
        own = os.path.join(self.data_folder(), "Kelpin.ima")
        write(own, b"the player's own chips", 0o600)
        self.assertGameRan(self.launch())
        self.assertEqual(read(own), b"the player's own chips")
        self.assertMode(own, 0o600)

    def test_a_link_in_place_of_the_sheet_is_not_written_through(self):
        os.makedirs(self.data_folder())
        outside = self.mkdir("outside")
        link = os.path.join(self.data_folder(), "Kelpin.ima")
        kept = os.path.join(outside, "kept")
        write(kept, b"not to be touched")
        for target in (os.path.join(outside, "planted"), kept):
            with self.subTest(target=target):
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(target, link)
                self.launch()
                self.assertEqual(os.readlink(link), target)
                self.assertEqual(sorted(os.listdir(outside)), ["kept"])
                self.assertEqual(read(kept), b"not to be touched")

    def test_a_folder_that_holds_a_sheet_is_where_the_game_runs(self):
        write(os.path.join(self.cwd, "Kelpin.ima"), b"a sheet of this folder")
        self.assertGameRan(self.launch())
        self.assertFalse(os.path.exists(self.xdg))
        self.assertEqual(os.listdir(self.cwd), ["Kelpin.ima"])

    def test_a_moved_tree_still_finds_its_game_and_sheet(self):
        # Nothing of the prefix the build was configured for is used: the
        # launcher finds both relative to its own file, links resolved.
        moved = os.path.join(self.dir, "moved")
        shutil.copytree(ROOT, moved, symlinks=True)
        sheet = os.path.join(moved, "share", "kelpin", "Kelpin.ima")
        write(sheet, read(sheet) + b"moved")
        bin_dir = self.mkdir("bin")
        os.symlink(os.path.join(moved, LAUNCHER), os.path.join(bin_dir, "kelpin"))
        run = self.launch(program=os.path.join(bin_dir, "kelpin"))
        self.assertGameRan(run)
        self.assertEqual(read(os.path.join(self.data_folder(), "Kelpin.ima")), read(sheet))

        os.unlink(os.path.join(moved, "libexec", "kelpin", "kelpin"))
        run = self.launch(program=os.path.join(bin_dir, "kelpin"))
        self.assertEqual(run.returncode, LAUNCHER_FAILURE)
        self.assertEqual(run.stderr, "kelpin: cannot start the game "
                         f"{os.path.join(moved, 'libexec', 'kelpin', 'kelpin')}: No such file or directory\n")

    def test_a_data_folder_that_cannot_be_made_is_reported(self):
        os.makedirs(self.xdg)
        write(self.data_folder(), b"a file, not a folder")
        run = self.launch()
        self.assertEqual(run.returncode, LAUNCHER_FAILURE)
        self.assertTrue(run.stderr.startswith(f"kelpin: cannot enter the data folder {self.data_folder()}: "),
                        run.stderr)
        self.assertEqual(read(self.data_folder()), b"a file, not a folder")


    def test_a_sheet_that_cannot_be_put_into_the_data_folder_ends_the_launcher(self):
        # The launcher says so in its one line and never starts the game,
        # which would only end with run-time error 2 for want of the sheet.
        cases = (("a folder the player cannot write", self.read_only_run, "Permission denied"),
                 ("a file system that takes only 4 KiB of a file", self.size_limited_run, "File too large"),
                 ("a full file system", self.full_file_system_run, "No space left on device"))
        for what, run_in, reason in cases:
            with self.subTest(what):
                shutil.rmtree(self.xdg, ignore_errors=True)
                ran = run_in()
                if ran is None:
                    continue
                run, left = ran
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (LAUNCHER_FAILURE, "",
                                  f"kelpin: cannot copy the chip sheet into the data folder: {reason}\n"))
                # Nothing half-written is left: no sheet, no temporary.
                self.assertEqual(left, [])

    def read_only_run(self):
        os.makedirs(self.data_folder())
        os.chmod(self.data_folder(), 0o555)
        try:
            if os.geteuid() != 0:
                return self.launch(), os.listdir(self.data_folder())
            # Root writes into any folder; without the capabilities that let
            # it, root is held to the folder's mode like its owner.
            wrapper = ["setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"]
            probe = shutil.which("setpriv") and subprocess.run(wrapper + ["true"], capture_output=True, text=True,
                                                               timeout=GUARD)
            if not probe or probe.returncode != 0:
                print("skipped the read-only folder: cannot drop root's capabilities with setpriv "
                      f"({probe.stderr.strip() if probe else 'not installed'})")
                return None
            run = subprocess.run(wrapper + [installed(LAUNCHER)], cwd=self.cwd, env=self.env(), capture_output=True,
                                 text=True, timeout=GUARD, umask=0o022)
            return run, os.listdir(self.data_folder())
        finally:
            os.chmod(self.data_folder(), 0o700)

    def size_limited_run(self):
        def limit():
            # Writes past 4 KiB fail with EFBIG instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        run = subprocess.run([installed(LAUNCHER)], cwd=self.cwd, env=self.env(), capture_output=True, text=True,
                             timeout=GUARD, umask=0o022, preexec_fn=limit)
        return run, os.listdir(self.data_folder())

    def full_file_system_run(self):
        # A tmpfs of a few pages, filled up; where mounting is not allowed (a
        # container, no root) the case is skipped.
        os.makedirs(self.xdg)
        mounted = shutil.which("mount") and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "kelpin-full", self.xdg], capture_output=True,
            text=True, timeout=GUARD)
        if not mounted or mounted.returncode != 0:
            print("skipped the full file system: cannot mount a tmpfs "
                  f"({mounted.stderr.strip() if mounted else 'no mount command'})")
            return None
        try:
            os.makedirs(self.data_folder())
            try:
                with open(os.path.join(self.xdg, "filler"), "wb") as f:
                    while True:
                        f.write(b"\0" * 4096)
                        f.flush()
            except OSError:
                pass
            return self.launch(), os.listdir(self.data_folder())
        finally:
            subprocess.run(["umount", self.xdg], capture_output=True, timeout=GUARD)


class Xvfb:
    """A private X server on a free display."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=GUARD)


XVFB = None


class Window(Case):
    """The installed game under Xvfb. Closed with Escape, so no round ends and
    no name is entered: a Top Ten file in the data folder is read but never
    written, and the picture of its panel shows what was read."""

    TOP_TEN = (32, 328, 575, 407)  # the Top Ten table area of the 640 x 480 screen

    def genv(self, **changes):
        return self.env(DISPLAY=XVFB.display, **changes)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.genv(), stdout=subprocess.PIPE, text=True,
                              timeout=GUARD).stdout

    def capture(self, window):
        """The window's pixels: (width, height, rgb bytes)."""
        ppm = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"], env=self.genv(),
                             stdout=subprocess.PIPE, timeout=GUARD).stdout
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        if not match:
            return None
        return int(match.group(1)), int(match.group(2)), ppm[match.end():]

    def top_ten(self, shot):
        width, height, rgb = shot
        scale = min(width // 640, height // 480)
        left, top = (width - 640 * scale) // 2, (height - 480 * scale) // 2
        x1, y1, x2, y2 = self.TOP_TEN
        rows = []
        for y in range(top + y1 * scale, top + (y2 + 1) * scale):
            start = (y * width + left + x1 * scale) * 3
            rows.append(rgb[start:start + (x2 - x1 + 1) * scale * 3])
        return b"".join(rows)

    def play(self, cwd=None, program=None, look=None):
        """Starts the game, waits until its screen stands, calls look with
        its window, presses Escape; returns the run and the Top Ten panel as
        it was shown."""
        game = subprocess.Popen([program or installed(LAUNCHER)], cwd=cwd or self.cwd, env=self.genv(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, umask=0o022)
        try:
            window = self.xdotool("search", "--sync", "--pid", str(game.pid)).split()[0]
            # The Top Ten is drawn after the deal and shown at the first wait,
            # all at once; the panel holds the table's cyan once it is there.
            panel, settled, deadline = None, False, time.monotonic() + GUARD
            while not settled and time.monotonic() < deadline:
                shot = self.capture(window)
                shown = self.top_ten(shot) if shot else None
                settled = shown is not None and b"\x00\xff\xff" in shown and shown == panel
                panel = shown
            if not settled:
                self.fail("the game's screen never came to stand")
            if look:
                look(window)
            self.xdotool("windowfocus", "--sync", window)
            self.xdotool("key", "Escape")
            out, err = game.communicate(timeout=GUARD)
        finally:
            if game.poll() is None:
                game.kill()
                game.wait()
        return subprocess.CompletedProcess(game.args, game.returncode, out, err), panel

    def start(self, cwd=None, program=None):
        """Runs a game that ends by itself, at start."""
        return self.run_program(program or installed(LAUNCHER), cwd=cwd, env=self.genv())

    def test_runs_in_the_data_folder_and_quits_quietly(self):
        run, _ = self.play()
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))
        self.assertEqual(os.listdir(self.data_folder()), ["Kelpin.ima"])
        self.assertEqual(read(os.path.join(self.data_folder(), "Kelpin.ima")), read(installed("share/kelpin/Kelpin.ima")))
        self.assertEmptyFolder(self.cwd)

    def test_window_has_the_icon_the_menu_shows(self):
        # _NET_WM_ICON: width, height, then each pixel as ARGB; the icon's
        # own 64 x 64 pixels, those of the installed 64 x 64 icon's drawing.
        icon = []
        self.play(look=lambda window: icon.extend(subprocess.run(
            ["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"],
            env=self.genv(), stdout=subprocess.PIPE, text=True, timeout=GUARD).stdout.partition("=")[2].split(",")))
        rgba = read(os.path.join(OPTS.build, "packaging", "icons", "kelpin.rgba"))
        argb = [int.from_bytes(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])), "big")
                for i in range(0, len(rgba), 4)]
        self.assertEqual([int(v) for v in icon], [64, 64] + argb)
        self.assertGreater(len(set(argb)), 4, "the icon is blank")

    def test_top_ten_is_read_from_the_data_folder_and_kept(self):
        run, built_in = self.play()
        self.assertEqual(run.returncode, 0, run.stderr)
        scores = os.path.join(self.data_folder(), "Kelpin.hsc")
        self.assertFalse(os.path.exists(scores), "the game wrote a Top Ten without a new entry")

        # The built-in table written as a file shows the same panel; another
        # table shows another one. Both files stay as they were.
        for table, same in ((DEFAULT_TABLE, True), ([(b"Player %d" % i, 5000 - i) for i in range(10)], False)):
            with self.subTest(same_as_built_in=same):
                write(scores, score_file(table))
                run, panel = self.play()
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(panel == built_in, same)
                self.assertEqual(read(scores), score_file(table))
                self.assertEmptyFolder(self.cwd)

    def test_players_own_sheet_is_the_one_read(self):
        os.makedirs(self.data_folder())
        own = os.path.join(self.data_folder(), "Kelpin.ima")
        write(own, SHORT_SHEET)
        run = self.start()
        self.assertEqual(run.returncode, 100, run.stdout)
        self.assertRegex(run.stdout, RUN_ERROR)
        self.assertEqual(read(own), SHORT_SHEET)

    def test_the_sheet_of_the_current_folder_is_the_one_read(self):
        write(os.path.join(self.cwd, "Kelpin.ima"), SHORT_SHEET)
        run = self.start()
        self.assertEqual(run.returncode, 100, run.stdout)
        self.assertFalse(os.path.exists(self.xdg))

    def test_the_game_itself_without_a_sheet_ends_with_run_time_error_2(self):
        run = self.start(program=installed("libexec/kelpin/kelpin"))
        self.assertEqual(run.returncode, 2, run.stdout)
        self.assertEqual(RUN_ERROR.match(run.stdout).group(1), "002")
        self.assertEmptyFolder(self.cwd)
        self.assertFalse(os.path.exists(self.xdg))


class Round(Case):
    """A round played to its end through the installed command, by the
    end-to-end harness's player, which reads the screen and clicks cells."""

    def test_the_new_entry_is_saved_in_the_data_folder(self):
        sys.path.insert(0, E2E)
        sys.dont_write_bytecode = True  # nothing left behind in the source tree
        import harness as H
        import scenarios as SC
        import screen as S

        # The harness's session runs the command in a fresh, empty folder of
        # its own, with this process's environment.
        os.environ.update(HOME=self.home, XDG_DATA_HOME=self.xdg)
        sheet = installed("share/kelpin/Kelpin.ima")
        env = types.SimpleNamespace(kelpin=installed(LAUNCHER), sheet=sheet, screen=S.Screen(sheet),
                                    artifacts=os.path.join(OPTS.build, "install-artifacts"))
        scores = os.path.join(self.data_folder(), "Kelpin.hsc")
        with SC.Game(env, "install-round", copy_sheet=False) as g:
            g.s.find_window()
            deal = g.wait_deal("the start screen")
            g.attempt, result = 0, None
            while result is None:
                result = SC.play_round(g, deal, refusals=False)
                if result is None:  # the chip in hand fits nowhere: deal again
                    g.attempt += 1
                    self.assertLess(g.attempt, 8, "no round could be played to its end")
                    g.s.key("n")
                    deal = g.wait_deal("a new deal after N", unlike=deal)
            _, score = result
            table, place = SC.insert(g.table, "Installed", score)
            self.assertLessEqual(place, 10, f"a score of {score} takes no place in the Top Ten")
            x, y = (80, 328 + 12 * place) if place <= 5 else (360, 328 + 12 * (place - 5))
            g.s.wait_for(f"the name entry's cursor on place {place}",
                         lambda p: (g.screen.letters.read(p, x, y, 1, H.WHITE) == "_", "no cursor"))
            self.assertFalse(os.path.exists(scores))
            g.s.type("Installed")
            g.s.key("Return")
            deadline = time.monotonic() + GUARD
            while time.monotonic() < deadline and (not os.path.exists(scores) or read(scores) != SC.hsc_bytes(table)):
                time.sleep(0.05)  # waiting for the save, not pacing the game
            self.assertTrue(os.path.exists(scores), "no Top Ten saved in the data folder")
            self.assertEqual(read(scores), SC.hsc_bytes(table))
            # Nothing in the folder it was started from but the harness's logs.
            self.assertEqual(sorted(os.listdir(g.s.folder)), [".stderr", ".stdout"])
            g.s.key("Escape")
            g.s.expect_exit(0)


GROUPS = {
    "tree": (Tree, ["cmake", "desktop-file-validate", "appstreamcli", "man"]),
    "launcher": (Launcher, ["cmake"]),
    "window": (Window, ["cmake", "Xvfb", "xdotool", "import", "xprop"]),
    "round": (Round, ["cmake", "Xvfb", "xdotool", "xwd"]),
}


def main():
    global OPTS, XVFB, LAUNCHER
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--launcher-dir", required=True)
    parser.add_argument("--group", required=True, choices=GROUPS)
    OPTS, rest = parser.parse_known_args()
    LAUNCHER = os.path.join(OPTS.launcher_dir, "kelpin")
    case, tools = GROUPS[OPTS.group]
    missing = [t for t in tools if shutil.which(t) is None]
    if case is Round and not os.path.exists(os.path.join(E2E, "harness.py")):
        missing.append("tests/e2e")
    if missing:
        print(f"skipped: not installed: {' '.join(missing)} (scripts/install-deps)")
        return SKIP
    install_tree()
    try:
        if case is Window:
            XVFB = Xvfb()
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
        if rest:
            suite = unittest.TestSuite(t for t in suite if any(name in t.id() for name in rest))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        if XVFB:
            XVFB.stop()
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
