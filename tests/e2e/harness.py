"""What the end-to-end tests share: a sandboxed home folder, the real
zirorez program in a real window (under the Xvfb display that ctest starts),
screenshots read back with OCR, clicks and keys through xdotool, and the
process tree of the program.

Every wait polls until its condition holds or a generous deadline passes;
nothing sleeps for a fixed long time. Every process started here is ended
here, by its own id.
"""
import argparse
import ctypes
import difflib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDING_BACKEND = os.path.join(HERE, "recording_backend.py")
PYTHON = "/usr/bin/python3"
CONVERT = "/usr/bin/convert"
IMPORT = "/usr/bin/import"

# Filled by main() from the command line that ctest gives.
ZIROREZ = ""
DEMO_BACKEND = ""

# Generous: a loaded CI machine may take this long to start a webview.
PATIENCE = 60.0

# A page script's function that gives the files of a change event of a file
# input, each as its name and its bytes in Base64, for the page to report.
FILES_OF_CHANGE = """
async function filesOf(event) {
  const files = [];
  for (const file of event.target.files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    files.push({name: file.name, b64: btoa(text)});
  }
  return files;
}
"""


def wait_until(condition, timeout=PATIENCE, interval=0.2, what="condition"):
    """Polls `condition` until it returns a true value, which is returned.
    Raises AssertionError naming `what` once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --- Processes ---------------------------------------------------------------

def process_ids():
    """Every process's id, as /proc lists them."""
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name: [state, ppid, ...]
    (field 3 onwards in proc(5)'s numbering); None once `pid` has ended. The
    name may hold spaces and parentheses, so it ends at the last ')'."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    return stat[stat.rfind(")") + 2:].split()


def cpu_ticks(pid):
    """The processor time `pid` has used (user and system), in clock ticks;
    None once it has ended."""
    fields = stat_fields(pid)
    return None if fields is None else int(fields[11]) + int(fields[12])


def process_table():
    """{pid: (ppid, state, command line)} of every process now running."""
    table = {}
    for pid in process_ids():
        fields = stat_fields(pid)
        if fields is None:
            continue
        cmdline = command_line(pid).replace(b"\0", b" ").decode("utf-8", "replace").strip()
        table[pid] = (int(fields[1]), fields[0], cmdline)
    return table


def command_line(pid):
    """The raw command line of `pid`; empty once the process has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def processes_with(needle):
    """Ids of the live processes, this one aside, whose command line holds
    `needle`."""
    return [pid for pid in process_ids()
            if pid != os.getpid() and needle.encode() in command_line(pid)]


def left_after_wine_exit(needle, seconds=5.0):
    """The processes with `needle` in their command line that are still
    there after a Wine program that stopped them has ended, allowing them
    `seconds` to go. The program waits on a process's handle after
    terminating it; on Windows the handle is signalled once the process has
    ended, but Wine's server signals it as soon as it has told the process's
    threads to quit, so the Linux process may still be on its way out for a
    moment. A process that was never stopped stays far longer."""
    deadline = time.monotonic() + seconds
    left = processes_with(needle)
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = processes_with(needle)
    return left


def descendants(pid):
    """Pids of all living descendants of `pid` (zombies excluded)."""
    table = process_table()
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, (ppid, state, _) in table.items():
            if ppid == parent and state != "Z":
                found.append(child)
                frontier.append(child)
    return found


def web_processes(pid):
    """Pids of the web processes below `pid`: the engine's web process
    itself, not the bubblewrap that starts it sandboxed."""
    table = process_table()
    return [p for p in descendants(pid)
            if (table.get(p, (0, "", ""))[2].split() or [""])[0].endswith("/WebKitWebProcess")]


def kill_tree(process):
    """Kills the `subprocess.Popen` process and every living descendant of
    it at once, then reaps it (waiting up to ten seconds)."""
    for pid in [process.pid, *descendants(process.pid)]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass


def alive(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def memory_kib(pid, field, table="status"):
    """One memory field of /proc/PID/status ("VmRSS", "VmHWM"), or of
    another table of the same form ("smaps_rollup": "Pss"), in KiB; None
    once `pid` has ended."""
    try:
        with open(f"/proc/{pid}/{table}") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def status_kib(pids, field, table="status"):
    """The sum of one memory field (see memory_kib) over the processes still
    running, in KiB."""
    return sum(memory_kib(pid, field, table) or 0 for pid in pids)


def resident_kib(pids):
    return status_kib(pids, "VmRSS")


# --- Sandbox -----------------------------------------------------------------

class Sandbox:
    """A temporary folder with its own home and XDG folders, so that the
    program sees a fresh user and the tests can look at what it left."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zirorez-e2e-")
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.root, "work")
        self.xdg = {
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
        }
        for folder in [self.home, self.work, *self.xdg.values()]:
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self, backend=None):
        env = dict(os.environ)
        env.update(self.xdg)
        env["HOME"] = self.home
        # No portal runs here: the Save dialog is GTK's own dialog.
        env["GTK_USE_PORTAL"] = "0"
        env["NO_AT_BRIDGE"] = "1"
        # No session bus unless a test gives one (SessionBus): each run is
        # then an instance of its own, as on a machine without one. The
        # address is where the program would look without one, so that
        # nothing starts a bus for the display (dbus-launch), which would
        # outlive this sandbox and hand the next run an accessibility bus
        # in a folder that is gone.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(
            self.xdg["XDG_RUNTIME_DIR"], "bus")
        env.pop("ZIROREZ_BACKEND", None)
        if backend is not None:
            env["ZIROREZ_BACKEND"] = backend
        return env

    def files_containing(self, needle: bytes, folders):
        hits = []
        for folder in folders:
            for base, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(base, name)
                    try:
                        with open(path, "rb") as f:
                            if needle in f.read():
                                hits.append(path)
                    except OSError:
                        pass
        return hits

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def mount_tmpfs(test, folder, options, full=False):
    """Mounts a small tmpfs of `options` ("size=256k", "ro,size=256k") on
    `folder` (made here) until `test` ends; with `full`, fills it to its
    last block. Needs root."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "zirorez-test", folder], check=True)
    test.addCleanup(subprocess.run, ["umount", "-l", folder], check=False)
    if not full:
        return folder
    filler = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(filler, b"\0" * 4096):
            pass
    except OSError:
        pass
    os.close(filler)
    return folder


def recording_backend_command(sandbox, log, page=None, **options):
    """The ZIROREZ_BACKEND value that runs recording_backend.py. Words are split
    at white space, so every path here must be free of it."""
    words = [PYTHON, RECORDING_BACKEND, "--log", log]
    if page is not None:
        page_path = sandbox.path("page.html")
        with open(page_path, "w", encoding="utf-8") as f:
            f.write(page)
        words += ["--page", page_path]
    for name, value in options.items():
        # True stands for a flag without a value.
        words += ["--" + name.replace("_", "-")] + ([] if value is True else [value])
    assert not any(re.search(r"\s", w) for w in words), words
    return " ".join(words)


def read_log(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


# --- X11 ---------------------------------------------------------------------

def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
    return result.stdout


def windows_named(pattern, pid=None):
    args = ["search", "--all", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", pid]
    args += ["--name", pattern]
    return [int(w) for w in xdotool(*args, check=False).split()]


def window_geometry(window):
    """(x, y, width, height) of a window on the screen."""
    values = dict(re.findall(r"(\w+)=(-?\d+)", xdotool("getwindowgeometry", "--shell", window)))
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Asks a window to close, as a window manager's close button does: the
    WM_DELETE_WINDOW message of the ICCCM."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "cannot open the X display"
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


# --- Wayland -----------------------------------------------------------------

WESTON = "/usr/bin/weston"
SWAY = "/usr/bin/sway"
SWAYMSG = "/usr/bin/swaymsg"


def _accepts(path):
    """Whether the Unix socket at `path` accepts a connection (a compositor's
    socket file shows a moment before it listens)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        try:
            client.connect(path)
            return True
        except OSError:
            return False


class _Compositor:
    """What every headless compositor here offers its tests. `display` is
    what a client's WAYLAND_DISPLAY names: a socket's name in the sandbox's
    XDG_RUNTIME_DIR, or its absolute path."""

    def _env(self):
        env = dict(os.environ)
        env.update(self.sandbox.xdg)
        env["HOME"] = self.sandbox.home
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK"):
            env.pop(name, None)
        return env

    def _wait_ready(self, ready, log):
        wait_until(lambda: self.process.poll() is not None or ready(), what=self.kind)
        if self.process.poll() is not None:
            raise AssertionError(f"{self.kind} ended with status {self.process.poll()}; "
                                 f"see {log}")

    def client_env(self, env):
        """`env` for a program that is to show its windows here, and on no
        X display: GTK finds none to fall back on."""
        env = dict(env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_SOCKET", None)
        env["WAYLAND_DISPLAY"] = self.display
        env["GDK_BACKEND"] = "wayland"
        return env

    def kill(self):
        """The compositor is lost, as when it crashes: killed at once."""
        kill_tree(self.process)

    stop = kill


class Weston(_Compositor):
    """A headless Wayland compositor (weston) of the sandbox's own: the
    second kind of display that the program is tried on. It has an output
    of `width` × `height` and no input devices, so the program under it is
    read through its page's own reports, not from screenshots. Its socket
    lies in the sandbox's XDG_RUNTIME_DIR, a folder of mode 0700 as weston
    requires (also as root)."""

    kind = "weston"

    def __init__(self, sandbox, width=1600, height=1000, name="wayland-zirorez"):
        self.sandbox = sandbox
        self.display = name
        socket_path = os.path.join(sandbox.xdg["XDG_RUNTIME_DIR"], name)
        with open(sandbox.path("weston.log"), "ab") as log:
            self.process = subprocess.Popen(
                [WESTON, "--backend=headless-backend.so", "--shell=desktop-shell.so",
                 "--no-config", f"--socket={name}", f"--width={width}", f"--height={height}"],
                env=self._env(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        self.pid = self.process.pid
        # Clients are answered from weston's event loop, which runs once its
        # backend and shell are in place, so a client that connects once
        # the socket accepts finds them.
        self._wait_ready(lambda: _accepts(socket_path), sandbox.path("weston.log"))


class Sway(_Compositor):
    """A headless tiling compositor (sway, on wlroots) of the sandbox's own,
    for what weston does not offer: window activation (xdg_activation_v1)
    and a report of its windows (`views`). Sway refuses to run as root, so
    under root it runs as "nobody", in a runtime folder of that user's; its
    clients, root, reach its socket through a link in their own runtime
    folder. It has one output of `width` × `height`, no input devices and
    no X server."""

    kind = "sway"

    def __init__(self, sandbox, width=1600, height=1000):
        self.sandbox = sandbox
        self.runtime = sandbox.path("sway-runtime")
        os.makedirs(self.runtime, mode=0o700)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {width}x{height}\nxwayland disable\n")
        command = [SWAY, "--config", config]
        if os.geteuid() == 0:
            os.chown(self.runtime, 65534, 65534)
            os.chmod(sandbox.root, 0o755)
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       *command]
        env = self._env()
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        log_path = sandbox.path("sway.log")
        with open(log_path, "ab") as log:
            self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log, start_new_session=True)
        self.pid = self.process.pid
        # Its Wayland socket (wayland-N, the first free N) and its command
        # socket (sway-ipc.*.sock) are made before its event loop runs; once
        # both accept, both are answered.
        self._wait_ready(self._sockets, log_path)

    def _sockets(self):
        names = os.listdir(self.runtime)
        displays = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
        commands = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
        if len(displays) != 1 or len(commands) != 1:
            return False
        socket_path = os.path.join(self.runtime, displays[0])
        self.command_socket = os.path.join(self.runtime, commands[0])
        if not (_accepts(socket_path) and _accepts(self.command_socket)):
            return False
        # Clients name it by a name in their own XDG_RUNTIME_DIR, as a
        # session's clients do: the web process's sandbox binds the socket
        # that WAYLAND_DISPLAY names there, and none named by an absolute
        # path.
        link = os.path.join(self.sandbox.xdg["XDG_RUNTIME_DIR"], "wayland-sway")
        if not os.path.lexists(link):
            os.symlink(socket_path, link)
        self.display = "wayland-sway"
        return True

    def message(self, *args):
        """The answer to `swaymsg args` (JSON), e.g. ("workspace", "2")."""
        done = subprocess.run([SWAYMSG, "--socket", self.command_socket, "--raw", *args],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"swaymsg {' '.join(args)}: {done.stdout}{done.stderr}")
        return json.loads(done.stdout)

    def views(self):
        """Each window on the output as sway's tree reports it: a dict with
        its "pid", "workspace" (name), "focused" and "urgent"."""
        found = []

        def walk(node, workspace):
            if node["type"] == "workspace":
                workspace = node["name"]
            if node.get("pid"):
                found.append({"pid": node["pid"], "workspace": workspace,
                              "focused": node["focused"], "urgent": node["urgent"]})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, workspace)
        walk(self.message("-t", "get_tree"), None)
        return found


# --- Screenshots and OCR -----------------------------------------------------

def _normal(word):
    return re.sub(r"[^0-9a-z]", "", word.lower())


class Word:
    def __init__(self, text, x, y, width, height):
        self.text, self.norm = text, _normal(text)
        self.x, self.y, self.width, self.height = x, y, width, height

    @property
    def center(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return f"Word({self.text!r} at {self.x},{self.y})"


def screenshot(window, path):
    """The window as it shows on the screen. The webview draws into its own
    surfaces, so the window is cut out of a shot of the whole screen."""
    x, y, width, height = window_geometry(window)
    subprocess.run([IMPORT, "-silent", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                    "+repage", path], check=True, timeout=60, capture_output=True)
    return path


def read_words(image):
    """The words tesseract reads in `image`, with boxes in the image's pixels.
    Only the red channel is read, enlarged: there the program's orange-red
    accents (button borders, bars) vanish into the white, which would
    otherwise hide the text they frame, while dark text stays dark."""
    big = image + ".ocr.png"
    subprocess.run([CONVERT, image, "-channel", "R", "-separate", "-resize", "200%", big],
                   check=True, timeout=60)
    words = []
    # Two readings: as a page of text, and as sparse text. Each finds words
    # that the other misses (framed text fields, scattered labels).
    for mode in ("3", "11"):
        tsv = subprocess.run(["tesseract", big, "-", "--psm", mode, "tsv"], capture_output=True,
                             text=True, timeout=120).stdout
        for line in tsv.splitlines()[1:]:
            cells = line.split("\t")
            if len(cells) == 12 and cells[11].strip() and _normal(cells[11]):
                left, top, width, height = (int(v) // 2 for v in cells[6:10])
                words.append(Word(cells[11], left, top, width, height))
    return words


# Letters that OCR takes for one another; both sides are folded alike.
_CONFUSABLE = [("rn", "m"), ("0", "o"), ("1", "l"), ("i", "l"), ("5", "s")]


def _fold(text):
    for seen, meant in _CONFUSABLE:
        text = text.replace(seen, meant)
    return text


def _distance(a, b):
    """How many letters to change, drop or add to make `a` into `b`, along
    difflib's alignment of the two."""
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    return sum(max(i2 - i1, j2 - j1)
               for tag, i1, i2, j1, j2 in matcher.get_opcodes() if tag != "equal")


def _similar(seen, wanted):
    """Whether OCR's `seen` is a reading of `wanted`: the same after folding
    look-alike letters, give or take one edit per six letters."""
    if seen == wanted:
        return True
    seen, wanted = _fold(seen), _fold(wanted)
    return _distance(seen, wanted) <= len(wanted) // 6


def find_phrase(words, phrase):
    """The words of `words` that spell `phrase`, or None. Words are compared
    after lower-casing and dropping everything but letters and digits, with
    small OCR slips allowed; OCR may split a word in two or run two words
    together."""
    wanted = [w for w in (_normal(p) for p in phrase.split()) if w]
    norms = [w.norm for w in words]

    def spell(i, k):
        """Words from i on that spell wanted[k:], or None."""
        if k == len(wanted):
            return []
        if i >= len(norms):
            return None
        options = [(1, 1, norms[i])]  # one word for one
        if i + 1 < len(norms):
            options.append((2, 1, norms[i] + norms[i + 1]))  # a word split in two
        if k + 1 < len(wanted):
            options.append((1, 2, norms[i]))  # two words run together
        for used, covered, text in options:
            target = "".join(wanted[k:k + covered])
            if _similar(text, target):
                rest = spell(i + used, k + covered)
                if rest is not None:
                    return words[i:i + used] + rest
        return None

    if not wanted:
        return None
    for start in range(len(norms)):
        found = spell(start, 0)
        if found:
            return found
    return None


def text_of(words):
    return " ".join(w.text for w in words)


# --- The program -------------------------------------------------------------

class App:
    """One run of zirorez in its own session. `args` are its command-line
    arguments, `env` its environment."""

    def __init__(self, sandbox, args=(), env=None, cwd=None):
        self.sandbox = sandbox
        with open(sandbox.path("zirorez.stderr"), "ab") as errors:
            self.process = subprocess.Popen([ZIROREZ, *args], env=env or sandbox.env(),
                                            cwd=cwd or sandbox.work, stdin=subprocess.DEVNULL,
                                            stdout=errors, stderr=errors,
                                            start_new_session=True)
        self.pid = self.process.pid
        self.shots = 0
        self._window = None

    # The window -------------------------------------------------------------

    def window(self, timeout=PATIENCE):
        if self._window is None:
            found = wait_until(lambda: self.exited() is not None and [-1]
                               or windows_named("^zirorez$", self.pid),
                               timeout, 0.25, "the zirorez window")
            if found == [-1]:
                raise AssertionError(f"zirorez ended with status {self.exited()} before its window showed")
            self._window = found[0]
        return self._window

    def screenshot(self, name=None):
        self.shots += 1
        path = self.sandbox.path(f"{name or 'shot'}-{self.shots}.png")
        return screenshot(self.window(), path)

    def words(self):
        return read_words(self.screenshot())

    def wait_for_text(self, *phrases, timeout=PATIENCE):
        """Polls screenshots until every phrase can be read in the window.
        Returns the words of the last screenshot."""
        last = []

        def shows_all():
            last[:] = self.words()
            return all(find_phrase(last, p) for p in phrases) and last

        try:
            return wait_until(shows_all, timeout, 0.5, f"the window to show {phrases!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; last read: {text_of(last)!r}") from None

    def click(self, x, y, window=None):
        left, top, _, _ = window_geometry(window or self.window())
        xdotool("mousemove", "--sync", left + x, top + y)
        xdotool("click", 1)

    def click_word(self, words, phrase):
        found = find_phrase(words, phrase)
        if not found:
            raise AssertionError(f"{phrase!r} is not on screen; read: {text_of(words)!r}")
        self.click(*found[0].center)

    def focus(self, window=None):
        window = window or self.window()
        x, y, width, height = window_geometry(window)
        xdotool("mousemove", x + width // 2, y + height // 2)
        xdotool("windowfocus", "--sync", window, check=False)

    def key(self, *keys, window=None):
        self.focus(window)
        xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text, window=None):
        self.focus(window)
        xdotool("type", "--clearmodifiers", "--delay", 20, text)

    def dialog(self, title, timeout=PATIENCE):
        """The window of this run titled exactly `title`, once it shows."""
        pattern = "^" + re.sub(r"([][.*+?(){}|^$\\])", r"\\\1", title) + "$"
        return wait_until(lambda: windows_named(pattern, self.pid), timeout, 0.25,
                          f"a window titled {title!r}")[0]

    def window_words(self, window):
        self.shots += 1
        return read_words(screenshot(window, self.sandbox.path(f"window-{self.shots}.png")))

    # Its processes ------------------------------------------------------------

    def exited(self):
        return self.process.poll()

    def backend_pids(self, command_part):
        table = process_table()
        return [p for p in descendants(self.pid) if command_part in table.get(p, (0, "", ""))[2]]

    def close_window(self):
        request_close(self.window())

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"zirorez did not end within {timeout:.0f} s") from None

    def stop(self):
        """Ends this run and everything it started, whatever state it is in."""
        kill_tree(self.process)


# --- A private session bus ---------------------------------------------------

class SessionBus:
    """A session bus of the test's own (dbus-daemon with the system's
    session configuration), listening at `address`; by default at the socket
    "bus" of the sandbox's runtime folder, where a user's session puts it.
    `monitor` records the method calls to the program's instance."""

    def __init__(self, sandbox, address=None):
        self.address = address or "unix:path=" + os.path.join(sandbox.xdg["XDG_RUNTIME_DIR"], "bus")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + self.address,
             "--print-address=1"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # The address it prints once it listens (a tmpdir address gets its
        # real name only then).
        self.address = self.daemon.stdout.readline().decode().strip()
        self.monitor = None
        self.calls = []

    def env(self, env):
        env = dict(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def watch_calls(self):
        """Starts recording each Open call made to the instance."""
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--address", self.address,
             "type='method_call',interface='com.zirorez.desktop.Instance'"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read_monitor, daemon=True).start()

    def _read_monitor(self):
        for line in self.monitor.stdout:
            if "member=Open" in line:
                self.calls.append(line)

    def call(self, *args, user=None):
        """Runs `gdbus call` on this bus (as `user`, when given); returns the
        completed process."""
        command = ["gdbus", "call", "--address", self.address, *args]
        if user is not None:
            command = ["runuser", "-u", user, "--", *command]
        return subprocess.run(command, capture_output=True, text=True, timeout=60)

    def stop(self):
        for process in (self.monitor, self.daemon):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(10)
            if process is not None:
                process.stdout.close()


# --- A server on another origin ----------------------------------------------

class Listener:
    """A TCP listener on 127.0.0.1 that records every connection it accepts,
    whether or not anything is sent on it (a connection opened ahead of a
    navigation may send nothing, or only a TLS hello), and what each sent.
    It answers an HTTP request with a small page."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        self.accepted = 0
        self.received = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with self._lock:
                self.accepted += 1
            # Each connection on its own thread, so that one that stays
            # silent cannot hide the next.
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        connection.settimeout(5)
        try:
            data = connection.recv(4096)
            if data:
                with self._lock:
                    self.received.append(data)
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                   b"Content-Length: 27\r\nConnection: close\r\n\r\n"
                                   b"<p>OTHER ORIGIN REACHED</p>")
        except OSError:
            pass
        finally:
            connection.close()

    def close(self):
        self.socket.close()


# --- Running the tests -------------------------------------------------------

class AppTestCase(unittest.TestCase):
    """Gives each test a sandbox and ends every program run it started."""

    def setUp(self):
        self.sandbox = Sandbox()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()

    def run(self, result=None):
        # The sandbox goes once the test has passed; a failed test's stays
        # for inspection.
        result = super().run(result)
        sandbox = getattr(self, "sandbox", None)
        if sandbox is None or result is None:
            return result
        failed = [t for t, _ in result.failures + result.errors
                  if t is self or getattr(t, "test_case", None) is self]
        if not failed:
            sandbox.remove()
        else:
            print(f"\nkept for inspection: {sandbox.root}", file=sys.stderr)
        return result

    def launch(self, args=(), backend=None, env=None, cwd=None):
        app = App(self.sandbox, args, env or self.sandbox.env(backend), cwd)
        self.apps.append(app)
        return app


def main(display="x11"):
    """Runs the tests of the calling file. `display` is the kind of display
    they need from outside: "x11" (the Xvfb display that ctest starts), or
    "none" for tests that bring their own (Weston)."""
    global ZIROREZ, DEMO_BACKEND
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--backend", default="")
    options, rest = parser.parse_known_args()
    ZIROREZ = os.path.abspath(options.zirorez)
    DEMO_BACKEND = os.path.abspath(options.backend) if options.backend else ""
    if display == "x11" and not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
