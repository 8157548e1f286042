#!/usr/bin/python3
"""The Windows installer under Wine, on a clean Wine prefix of its own:
a silent install puts the program, the WebView2 loader, the backend, the
Start-menu entry and the uninstall entry in place for this user only; the
installed backend starts and serves its page; a silent uninstall removes
every file and the entry. Installed the usual way, by a person pressing
Return, it tells them when the WebView2 Runtime is missing, and only then
(its dialogs' words read through Windows by WINDOW_TEXT, a helper program;
the keys pressed need a display: run it under xvfb-run -a).

The installed zirorez.exe is started too: it launches the installed
backend and leaves none behind when its window is closed. With a stand-in
for the WebView2 loader in the place of Microsoft's (no WebView2 Runtime
runs under Wine), its webview is seen to open the backend's page.

The uninstaller removes the webview's data folder with the program, and
removes nothing while the program runs: silently, it then ends with a
failure status.

Usage: windows_installer.py SETUP.exe PREFIX WINDOW_TEXT.exe HOLD_FILE.exe
       [STANDIN_WebView2Loader.dll]"""
import glob
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

# The tests leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import identity  # noqa: E402
import pefile
from windows_backend import READY, read_line

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import harness  # noqa: E402

SETUP = PREFIX = WINDOW_TEXT = HOLD_FILE = STANDIN = None
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PATIENCE = 180.0
# Where the WebView2 Runtime registers, per machine (64-bit Windows) and
# per user.
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_MACHINE = "HKLM\\SOFTWARE\\WOW6432Node\\" + WEBVIEW2_CLIENT
WEBVIEW2_USER = "HKCU\\Software\\" + WEBVIEW2_CLIENT
NOTICE = "needs the Microsoft Edge WebView2 Runtime"
WEBVIEW2_DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"
CLASSES = r"HKCU\Software\Classes"
APP_PATHS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths"
# The Windows extensions of the documents that the Linux desktop entry
# offers the program for, by MIME type; a type added there and not here
# fails the test.
EXTENSIONS = {
    "application/pdf": [".pdf"], "image/png": [".png"], "image/jpeg": [".jpg", ".jpeg"],
    "image/tiff": [".tif", ".tiff"], "image/bmp": [".bmp"], "image/webp": [".webp"],
    "application/zip": [".zip"], "text/csv": [".csv"], "application/vnd.ms-excel": [".xls"],
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": [".xlsx"],
}
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "packaging", "desktop-entry.desktop.in")


def document_extensions():
    with open(DESKTOP_ENTRY, encoding="utf-8") as f:
        line = next(l for l in f if l.startswith("MimeType="))
    types = [t for t in line.strip()[len("MimeType="):].split(";") if t]
    return sorted(e for t in types for e in EXTENSIONS[t])


def wine_env():
    return dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def wine(*args, check=True):
    result = subprocess.run(["wine", *args], capture_output=True, env=wine_env(),
                            timeout=PATIENCE, stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise AssertionError(f"wine {args}: status {result.returncode}: {result.stderr[-2000:]!r}")
    return result


def registry_values(key):
    """{name: (type, data)} under `key`, or None if the key is absent."""
    result = wine("reg", "query", key, check=False)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        # An empty value's line may end after its type.
        match = re.match(r"^\s+(\S+)\s{4}(REG_\w+)(?:\s{4}(.*?))?\s*$", line)
        if match:
            values[match.group(1)] = (match.group(2), match.group(3) or "")
    return values


class WindowsInstaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ident = identity.source()
        # A clean system: a new prefix, made once for this test, after
        # whatever an earlier, interrupted run left running in it has ended.
        subprocess.run(["wineserver", "-k"], env=wine_env(), check=False)
        subprocess.run(["wineserver", "-w"], env=wine_env(), check=False, timeout=PATIENCE)
        shutil.rmtree(PREFIX, ignore_errors=True)
        wine("wineboot", "--init")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=wine_env(), check=False)

    def user_folder(self, *parts):
        users = [u for u in glob.glob(os.path.join(PREFIX, "drive_c/users/*"))
                 if os.path.basename(u) != "Public"]
        self.assertEqual(len(users), 1, users)
        return os.path.join(users[0], *parts)

    def test_install_run_uninstall(self):
        name = self.ident["name"]
        key = f"{UNINSTALL_KEY}\\{self.ident['identifier']}"
        folder = self.user_folder("AppData/Local/Programs", name)
        shortcut = self.user_folder("AppData/Roaming/Microsoft/Windows/Start Menu/Programs",
                                    name + ".lnk")
        files = [os.path.join(folder, f) for f in
                 [name + ".exe", "WebView2Loader.dll", "backend/zirorez-backend.exe",
                  "uninstall.exe"]]

        with self.subTest("the installer's own version information"):
            identity.check_version_resource(self, pefile.PE(SETUP, fast_load=False), self.ident, {
                "ProductName": name, "ProductVersion": self.ident["version"],
                "CompanyName": self.ident["publisher"], "Comments": self.ident["description"]})

        # Another program's "Open with" entry for a type, which the
        # uninstaller must leave.
        other = f"{CLASSES}\\.csv\\OpenWithProgids"
        wine("reg", "add", other, "/v", "Other.csv", "/t", "REG_SZ", "/f")
        extension_keys = {e: registry_values(f"{CLASSES}\\{e}") for e in document_extensions()}

        # Silent install: no question, no message (WebView2 is absent here).
        self.assertEqual(wine(SETUP, "/S").returncode, 0)
        for path in files + [shortcut]:
            self.assertTrue(os.path.isfile(path), path)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted([name + ".exe", "WebView2Loader.dll", "backend", "uninstall.exe"]))
        # Nothing was written for all users.
        self.assertFalse(os.path.exists(os.path.join(PREFIX, "drive_c/Program Files", name)))

        windows_folder = self.windows_folder()
        entry = registry_values(key)
        self.assertIsNotNone(entry, "no uninstall entry")
        expected = {
            "DisplayName": ("REG_SZ", name),
            "DisplayVersion": ("REG_SZ", self.ident["version"]),
            "Publisher": ("REG_SZ", self.ident["publisher"]),
            "DisplayIcon": ("REG_SZ", f"{windows_folder}\\{name}.exe,0"),
            "InstallLocation": ("REG_SZ", windows_folder),
            "UninstallString": ("REG_SZ", f'"{windows_folder}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{windows_folder}\\uninstall.exe" /S'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        self.assertEqual({k: entry.get(k) for k in expected}, expected)
        self.assertGreater(int(entry["EstimatedSize"][1], 16), 1000)  # KiB

        with self.subTest("the installed program carries the identity"):
            identity.check_version_resource(self, pefile.PE(files[0]), self.ident, {
                "ProductName": name, "ProductVersion": self.ident["version"],
                "Comments": self.ident["description"]})

        self.check_open_with(name, windows_folder)
        # The Start-menu entry, saved again with the program's application
        # identifier (which Wine's shortcuts do not keep), still leads to
        # the program.
        with open(shortcut, "rb") as f:
            self.assertIn(f"{windows_folder}\\{name}.exe".encode("utf-16-le"), f.read())
        self.check_installed_backend(files[2])
        self.check_installed_program(folder)

        # The webview's data folder, as the program's runs leave it.
        data = self.make_data_folder()

        # Silent uninstall. The uninstaller runs on from a copy of itself in
        # the temporary folder, so its end is seen in what it removes.
        self.assertEqual(wine(files[3], "/S").returncode, 0)
        harness.wait_until(lambda: not os.path.exists(folder) and registry_values(key) is None,
                           PATIENCE, 0.5, "the uninstaller to remove the program and its entry")
        self.assertFalse(os.path.exists(shortcut))
        self.assertFalse(os.path.exists(data), "the data folder was left")
        # "Open with" and App Paths are gone; the extensions' keys are as
        # they were, the other program's entry with them.
        for gone in [f"{CLASSES}\\Applications\\{name}.exe", f"{CLASSES}\\{name}.document",
                     f"{APP_PATHS}\\{name}.exe"]:
            self.assertIsNone(registry_values(gone), gone)
        self.assertEqual({e: registry_values(f"{CLASSES}\\{e}") for e in extension_keys},
                         extension_keys)
        self.assertEqual(registry_values(other), {"Other.csv": ("REG_SZ", "")})
        for extension in extension_keys:
            if extension != ".csv":
                self.assertIsNone(registry_values(f"{CLASSES}\\{extension}\\OpenWithProgids"))

    def make_data_folder(self):
        """The webview's data folder with a file in it, as a run of the
        program leaves it; its path."""
        data = self.user_folder("AppData/Local", self.ident["identifier"])
        os.makedirs(os.path.join(data, "EBWebView", "Default"), exist_ok=True)
        with open(os.path.join(data, "EBWebView", "Local State"), "w") as f:
            f.write("{}")
        return data

    def test_uninstall_while_the_program_runs(self):
        """Silently, the uninstaller ends with a failure status and removes
        nothing while zirorez runs; once it has closed, everything goes,
        the data folder with it."""
        name = self.ident["name"]
        key = f"{UNINSTALL_KEY}\\{self.ident['identifier']}"
        folder = self.user_folder("AppData/Local/Programs", name)
        self.assertEqual(wine(SETUP, "/S").returncode, 0)
        data = self.make_data_folder()
        windows_folder = self.windows_folder()
        before = sorted(os.path.relpath(os.path.join(d, f), folder)
                        for d, _, names in os.walk(folder) for f in names)
        process = self.start_installed_program(folder)
        try:
            harness.wait_until(lambda: harness.windows_named(f"^{name}$"), PATIENCE, 0.5,
                               "the program's window")
            # Run in place (_?=), so that its status is its own.
            result = wine(os.path.join(folder, "uninstall.exe"), "/S", "_?=" + windows_folder,
                          check=False)
            self.assertNotEqual(result.returncode, 0)
            after = sorted(os.path.relpath(os.path.join(d, f), folder)
                           for d, _, names in os.walk(folder) for f in names
                           if not f.startswith("standin"))
            self.assertEqual(after, before)
            self.assertTrue(os.path.isfile(os.path.join(data, "EBWebView", "Local State")))
            self.assertIsNotNone(registry_values(key))
        finally:
            self.close_installed_program(folder, process)
        self.uninstall_silently()
        self.assertFalse(os.path.exists(data), "the data folder was left")

    def installed_state(self, folder):
        """What an install wrote: each file under `folder` with its time of
        last change and its bytes' length, and the uninstall entry."""
        files = {}
        for directory, _, names in os.walk(folder):
            for name in names:
                if not name.startswith("standin"):
                    path = os.path.join(directory, name)
                    files[os.path.relpath(path, folder)] = (os.stat(path).st_mtime_ns,
                                                            os.path.getsize(path))
        return files, registry_values(f"{UNINSTALL_KEY}\\{self.ident['identifier']}")

    def windows_folder(self):
        return "C:\\users\\" + os.path.basename(self.user_folder()) + \
            "\\AppData\\Local\\Programs\\" + self.ident["name"]

    def test_update_while_the_program_runs(self):
        """An update finds zirorez running. Silently, it waits a while and
        then fails having changed nothing; run by hand, it asks the user to
        close zirorez, and Retry once it has closed installs, keeping the
        user's registrations and the webview's data folder."""
        name = self.ident["name"]
        folder = self.user_folder("AppData/Local/Programs", name)
        # With the runtime registered, no notice comes before the last page.
        wine("reg", "add", WEBVIEW2_USER, "/v", "pv", "/d", "131.0.2903.70", "/f", "/reg:64")
        self.addCleanup(wine, "reg", "delete", WEBVIEW2_USER, "/f", "/reg:64", check=False)
        self.assertEqual(wine(SETUP, "/S").returncode, 0)
        data = self.make_data_folder()
        process = self.start_installed_program(folder)
        try:
            harness.wait_until(lambda: harness.windows_named(f"^{name}$"), PATIENCE, 0.5,
                               "the program's window")
            # As the program runs (with the stand-in loader in the place of
            # the installed one, which an update would write back).
            before = self.installed_state(folder)
            self.assertNotEqual(wine(SETUP, "/S", check=False).returncode, 0)
            self.assertEqual(self.installed_state(folder), before)

            setup = subprocess.Popen(["wine", SETUP], env=wine_env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
            try:
                title = f"^{name} Setup *$"
                main = harness.wait_until(lambda: harness.windows_named(title), PATIENCE, 0.5,
                                          "the installer's window")[0]
                self.press_return(main)  # Install
                question = f"{name} is running. Close {name}, then choose Retry"
                harness.wait_until(lambda: any(question in t for t in self.dialog_texts()),
                                   PATIENCE, 1.0, "the question to close the program")
                self.assertEqual(self.installed_state(folder), before)
                self.close_installed_program(folder, process)
                asked = [w for w in harness.windows_named(title) if w != main]
                self.assertEqual(len(asked), 1, asked)
                self.press_return(asked[0])  # Retry
                finished = f"Completing {name} Setup"
                harness.wait_until(lambda: any(finished in t for t in self.dialog_texts()),
                                   PATIENCE, 1.0, "the last page")
            finally:
                os.killpg(setup.pid, signal.SIGKILL)
                setup.wait(30)
            after = self.installed_state(folder)
            self.assertEqual(sorted(after[0]), sorted(before[0]))
            # The stand-in loader that the running program used is the
            # installed one again (NSIS keeps the files' own times, so the
            # loader's size shows it was written).
            self.assertNotEqual(after[0]["WebView2Loader.dll"], before[0]["WebView2Loader.dll"],
                                "the update wrote nothing")
            self.assertTrue(os.path.isfile(os.path.join(data, "EBWebView", "Local State")))
            self.check_open_with(name, self.windows_folder())
        finally:
            self.close_installed_program(folder, process)
        self.uninstall_silently()

    def test_uninstall_waits_for_the_runtime(self):
        """The runtime's browser process, which holds its data folder's lock
        file, outlives the program for a moment: the uninstaller waits for
        it, a while, and then removes the data folder; one that outlives the
        wait leaves the folder, and the rest is removed."""
        name = self.ident["name"]
        folder = self.user_folder("AppData/Local/Programs", name)
        # (case, how long the browser process holds on, in milliseconds;
        #  whether the data folder is left)
        cases = [("it ends within the wait", 4000, False),
                 ("it outlives the wait", 60000, True)]
        for case, hold, left in cases:
            with self.subTest(case):
                self.assertEqual(wine(SETUP, "/S").returncode, 0)
                data = self.make_data_folder()
                lock = "C:\\users\\" + os.path.basename(self.user_folder()) + \
                    f"\\AppData\\Local\\{self.ident['identifier']}\\EBWebView\\lockfile"
                holder = subprocess.Popen(["wine", HOLD_FILE, lock, str(hold)], env=wine_env(),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    self.assertEqual(
                        read_line(holder.stdout, time.monotonic() + PATIENCE).strip(), b"held")
                    # Run in place (_?=), so that its end and status are its
                    # own; it then leaves itself and its folder.
                    result = wine(os.path.join(folder, "uninstall.exe"), "/S",
                                  "_?=" + self.windows_folder(), check=False)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(os.path.exists(data), left)
                    self.assertFalse(os.path.exists(os.path.join(folder, name + ".exe")))
                finally:
                    os.killpg(holder.pid, signal.SIGKILL)
                    holder.wait(30)
                    holder.stdout.close()
                    shutil.rmtree(folder, ignore_errors=True)
                    shutil.rmtree(data, ignore_errors=True)

    def check_open_with(self, name, windows_folder):
        """Explorer's "Open with" lists the program, with its name and icon,
        for each document type, and passes it the file; App Paths finds
        it."""
        program = f"{windows_folder}\\{name}.exe"
        application = f"{CLASSES}\\Applications\\{name}.exe"
        progid = f"{name}.document"
        self.assertEqual(registry_values(application)["FriendlyAppName"], ("REG_SZ", name))
        for key in [application, f"{CLASSES}\\{progid}"]:
            self.assertEqual(registry_values(key + "\\DefaultIcon")["(Default)"],
                             ("REG_SZ", program + ",0"), key)
            self.assertEqual(registry_values(key + "\\shell\\open\\command")["(Default)"],
                             ("REG_SZ", f'"{program}" "%1"'), key)
            # Offered for a selection of up to 100 files, not only 15.
            self.assertEqual(registry_values(key + "\\shell\\open")["MultiSelectModel"],
                             ("REG_SZ", "Player"), key)
        self.assertEqual(sorted(registry_values(application + "\\SupportedTypes")),
                         document_extensions())
        for extension in document_extensions():
            offered = registry_values(f"{CLASSES}\\{extension}\\OpenWithProgids")
            self.assertIsNotNone(offered, extension)
            self.assertIn(progid, offered, extension)
        paths = registry_values(f"{APP_PATHS}\\{name}.exe")
        self.assertEqual(paths, {"(Default)": ("REG_SZ", program),
                                 "Path": ("REG_SZ", windows_folder)})

    def test_webview2_notice(self):
        # (case, registry key and "pv" value for the runtime, or None;
        #  whether the installer must tell the user it is missing)
        cases = [
            ("no runtime", None, True),
            ("runtime key without a version", (WEBVIEW2_USER, "0.0.0.0"), True),
            ("runtime for this user", (WEBVIEW2_USER, "131.0.2903.70"), False),
            ("runtime for the machine", (WEBVIEW2_MACHINE, "131.0.2903.70"), False),
        ]
        for case, runtime, notice in cases:
            with self.subTest(case):
                if runtime:
                    wine("reg", "add", runtime[0], "/v", "pv", "/d", runtime[1], "/f",
                         "/reg:64")
                try:
                    self.install_by_hand(notice)
                finally:
                    if runtime:
                        wine("reg", "delete", runtime[0], "/f", "/reg:64", check=False)
                    self.uninstall_silently()

    def install_by_hand(self, notice_expected):
        """Runs the installer as a person would: Install (the default button)
        on the folder page, OK on the notice if one shows, until the last
        page says the setup is complete."""
        process = subprocess.Popen(["wine", SETUP], env=wine_env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        # The installer's pages end its title with a space.
        title = f"^{self.ident['name']} Setup *$"
        finished = f"Completing {self.ident['name']} Setup"
        try:
            main = harness.wait_until(lambda: harness.windows_named(title), PATIENCE, 0.5,
                                      "the installer's window")[0]
            self.press_return(main)  # Install

            def notice_or_finish():
                for text in self.dialog_texts():
                    if NOTICE in text:
                        return ("notice", text)
                    if finished in text:
                        return ("finished", text)
                return None

            seen, text = harness.wait_until(notice_or_finish, PATIENCE, 1.0,
                                            "a notice or the last page")
            self.assertEqual(seen, "notice" if notice_expected else "finished")
            if notice_expected:
                self.assertIn(WEBVIEW2_DOWNLOAD, text.splitlines())
                notice = [w for w in harness.windows_named(title) if w != main]
                self.assertEqual(len(notice), 1, notice)
                self.press_return(notice[0])  # OK
                harness.wait_until(lambda: any(finished in t for t in self.dialog_texts()),
                                   PATIENCE, 1.0, "the last page")
            # Installed; the last page would only offer to start the program.
            self.assertIsNotNone(registry_values(f"{UNINSTALL_KEY}\\{self.ident['identifier']}"))
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)

    def dialog_texts(self):
        """The texts of each visible window of the prefix's desktop with its
        controls, one string a window, its lines the controls' texts, as
        Windows itself holds them (read by WINDOW_TEXT, not off the
        screen)."""
        out = wine(WINDOW_TEXT).stdout.decode("utf-8")
        windows = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        return ["\n".join([w["title"], *w["texts"]]).replace("\r\n", "\n") for w in windows]

    def press_return(self, window):
        """Presses Return in `window`, which answers its default button, as
        a person does after clicking into it: there is no window manager to
        give it the keyboard."""
        left, top, width, _ = harness.window_geometry(window)
        harness.xdotool("mousemove", "--sync", left + width // 2, top + 8)
        harness.xdotool("click", 1)
        harness.xdotool("key", "Return")

    def uninstall_silently(self):
        folder = self.user_folder("AppData/Local/Programs", self.ident["name"])
        uninstaller = os.path.join(folder, "uninstall.exe")
        if os.path.exists(uninstaller):
            wine(uninstaller, "/S")
        key = f"{UNINSTALL_KEY}\\{self.ident['identifier']}"
        harness.wait_until(lambda: not os.path.exists(folder) and registry_values(key) is None,
                           PATIENCE, 0.5, "the uninstaller to remove the program and its entry")

    def check_installed_program(self, folder):
        """Starts the installed zirorez.exe as a person would: no backend
        named, so it runs the one installed beside it; closing its window
        ends that backend. With a stand-in for the WebView2 loader in the
        place of Microsoft's, the program's webview is seen to open the
        backend's page; the stand-in and its record go again before the
        uninstaller runs."""
        process = self.start_installed_program(folder)
        backend = "\\backend\\zirorez-backend.exe"
        try:
            backends = harness.wait_until(lambda: harness.processes_with(backend), PATIENCE, 0.5,
                                          "the installed backend to run")
            self.assertEqual(len(backends), 1, backends)
            if STANDIN:
                self.check_backend_page_opened(folder)
            window = harness.wait_until(lambda: harness.windows_named(f"^{self.ident['name']}$"),
                                        PATIENCE, 0.5, "the program's window")[0]
            harness.request_close(window)
            process.wait(PATIENCE)
            self.assertEqual(harness.left_after_wine_exit(backend), [],
                             "a backend outlived zirorez.exe")
        finally:
            self.close_installed_program(folder, process)

    def start_installed_program(self, folder):
        """The installed zirorez.exe, started as a person would (with the
        stand-in WebView2 loader where there is one)."""
        if STANDIN:
            shutil.copy(STANDIN, os.path.join(folder, "WebView2Loader.dll"))
            open(os.path.join(folder, "standin-actions.txt"), "w").close()
        env = wine_env()
        env.pop("ZIROREZ_BACKEND", None)
        return subprocess.Popen(["wine", os.path.join(folder, self.ident["name"] + ".exe")],
                                env=env, cwd=os.path.dirname(PREFIX), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def close_installed_program(self, folder, process):
        """Ends what is left of the program started by
        start_installed_program, and takes the stand-in's files away."""
        window = harness.windows_named(f"^{self.ident['name']}$")
        if window and process.poll() is None:
            harness.request_close(window[0])
            try:
                process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                pass
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)
        for pid in harness.processes_with("\\backend\\zirorez-backend.exe"):
            os.kill(pid, signal.SIGKILL)
        for name in os.listdir(folder):
            if name.startswith("standin"):
                os.remove(os.path.join(folder, name))

    def check_backend_page_opened(self, folder):
        """The stand-in's record shows the webview sent to the backend's
        address, and that address serves the installed backend's page."""
        def navigated_to_backend():
            try:
                with open(os.path.join(folder, "standin.log"), encoding="ascii") as f:
                    calls = [json.loads(line) for line in f if line.endswith("\n")]
            except FileNotFoundError:
                return None
            return next((c for c in calls if c.get("call") == "Navigate"
                         and c.get("uri", "").startswith("http://127.0.0.1:")), None)

        navigate = harness.wait_until(navigated_to_backend, PATIENCE, 0.5,
                                      "the program to open the backend's page")
        port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", navigate["uri"]).group(1))
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        connection.request("GET", "/")
        self.assertIn(b"<h1>zirorez demo backend</h1>", connection.getresponse().read())
        connection.close()

    def check_installed_backend(self, backend):
        process = subprocess.Popen(["wine", backend], env=wine_env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            ready = read_line(process.stdout, time.monotonic() + PATIENCE)
            match = READY.fullmatch(ready)
            self.assertIsNotNone(match, ready)
            port = int(match.group(1))
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            connection.request("GET", "/")
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            self.assertIn(b"<h1>zirorez demo backend</h1>", response.read())
            connection.close()
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)
            process.stdin.close()
            process.stdout.close()


if __name__ == "__main__":
    SETUP, PREFIX, WINDOW_TEXT, HOLD_FILE = (sys.argv.pop(1) for _ in range(4))
    if len(sys.argv) > 1 and sys.argv[1].lower().endswith(".dll"):
        STANDIN = sys.argv.pop(1)
    unittest.main(verbosity=2)
