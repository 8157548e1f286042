#!/usr/bin/python3
"""One running zirorez per user session: a later launch hands its files to
the window that is already open, over a session bus of the test's own, and
ends. The page here reports each change event of its multi-file input with
every file's name and content, so the test sees which files arrived
together and that their bytes are the ones on disk."""
import base64
import json
import os
import signal
import subprocess
import time

import harness

PAGE = """<!doctype html><title>instance test</title>
<p>instance test</p><input type="file" multiple id="files">
<script>""" + harness.FILES_OF_CHANGE + """
document.getElementById('files').addEventListener('change', async function (event) {
  fetch('/report', {method: 'POST', body: JSON.stringify(await filesOf(event))});
});
fetch('/ping');
</script>"""

OPEN = ["--dest", "com.zirorez.desktop", "--object-path", "/com/zirorez/desktop",
        "--method", "com.zirorez.desktop.Instance.Open"]


class SingleInstance(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.bus = harness.SessionBus(self.sandbox)
        self.addCleanup(self.bus.stop)
        self.log = self.sandbox.path("backend.jsonl")
        self.backend = harness.recording_backend_command(self.sandbox, self.log, page=PAGE)

    def write(self, relative, content):
        path = os.path.join(self.sandbox.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def events(self):
        """Each change event the page reported: [(name, content bytes)]."""
        return [[(f["name"], base64.b64decode(f["b64"])) for f in json.loads(r["body"])]
                for r in harness.read_log(self.log)
                if r["method"] == "POST" and r["path"] == "/report"]

    def start_first(self, env=None):
        first = self.launch(backend=self.backend, env=env)
        harness.wait_until(lambda: any(r["path"] == "/ping" for r in harness.read_log(self.log)),
                           what="the backend's page")
        return first

    def later(self, args, cwd=None):
        """A later launch; its own ZIROREZ_BACKEND names nothing that runs."""
        return self.launch(args, backend="/nonexistent/backend", cwd=cwd)

    def start_again_with(self, name, content):
        """Starts zirorez again with the statement `name`: the later launch
        ends with status 0, and the page of the backend started for it
        gets the statement, byte for byte, in one change event."""
        statement = self.write(os.path.join("elsewhere", name), content)
        later = self.launch([statement],
                            env=self.bus.env(self.sandbox.env("/nonexistent/backend")))
        self.assertEqual(later.wait_exit(), 0)
        events = harness.wait_until(self.events, what="the statement in the new backend's page")
        self.assertEqual(events, [[(name, content)]])

    def backends(self):
        return harness.processes_with(self.log)

    def test_a_later_launch_hands_its_file_to_the_running_window(self):
        first = self.start_first(self.bus.env(self.sandbox.env(self.backend)))
        content = bytes(range(256)) * 3 + b"\r\n\0end"
        self.write("elsewhere/march \"Q1\" ü.csv", content)
        second = self.launch(["march \"Q1\" ü.csv", "missing.csv"],
                             env=self.bus.env(self.sandbox.env("/nonexistent/backend")),
                             cwd=os.path.join(self.sandbox.root, "elsewhere"))
        self.assertEqual(second.wait_exit(), 0)
        events = harness.wait_until(self.events, what="the handed-over file")
        self.assertEqual(events, [[("march \"Q1\" ü.csv", content)]])
        # The user's next open, seconds later, is a change event of its own.
        time.sleep(2)
        self.write("elsewhere/april.csv", b"april")
        third = self.launch(["april.csv"],
                            env=self.bus.env(self.sandbox.env("/nonexistent/backend")),
                            cwd=os.path.join(self.sandbox.root, "elsewhere"))
        self.assertEqual(third.wait_exit(), 0)
        events = harness.wait_until(lambda: len(self.events()) == 2 and self.events(),
                                    what="the next open")
        self.assertEqual(events, [[("march \"Q1\" ü.csv", content)], [("april.csv", b"april")]])
        # One window, one backend; the later launch started none.
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)
        self.assertEqual(len(self.backends()), 1)
        self.assertIsNone(first.exited())

    def test_three_launches_at_once_are_one_change_event(self):
        first = self.start_first()
        self.bus.watch_calls()
        files = {self.write(f"work/{n}.pdf", n.encode() * 100): n for n in ("one", "two", "three")}
        # Held still, the running instance finds all three calls waiting
        # when it goes on, as when they arrive within the same moment.
        os.kill(first.pid, signal.SIGSTOP)
        try:
            later = [self.later([path]) for path in files]
            harness.wait_until(lambda: len(self.bus.calls) >= 3, what="three hand-overs")
        finally:
            os.kill(first.pid, signal.SIGCONT)
        self.assertEqual([app.wait_exit() for app in later], [0, 0, 0])
        events = harness.wait_until(self.events, what="the handed-over files")
        self.assertEqual(len(events), 1, events)
        self.assertEqual(sorted(events[0]),
                         sorted((f"{n}.pdf", n.encode() * 100) for n in files.values()))
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)
        self.assertEqual(len(self.backends()), 1)

    def test_launches_racing_at_start_make_one_instance(self):
        paths = [self.write(f"work/{n}.csv", n.encode()) for n in ("a", "b", "c")]
        apps = [self.launch([path], backend=self.backend) for path in paths]
        received = harness.wait_until(
            lambda: sorted(f for e in self.events() for f in e) if
            sum(len(e) for e in self.events()) >= 3 else None, what="three files")
        self.assertEqual(received, [(f"{n}.csv", n.encode()) for n in ("a", "b", "c")])
        # Two of them handed over and ended; one window, one backend.
        harness.wait_until(lambda: sum(app.exited() is not None for app in apps) == 2,
                           what="two launches to end")
        self.assertEqual([app.exited() for app in apps if app.exited() is not None], [0, 0])
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)
        self.assertEqual(len(self.backends()), 1)

    def test_a_later_launch_runs_on_its_own_when_the_first_does_not_answer(self):
        first = self.start_first()
        path = self.write("work/late.csv", b"late")
        # Stopped, it answers nothing.
        os.kill(first.pid, signal.SIGSTOP)
        try:
            second = self.launch([path], backend=self.backend)
            # Its own window and backend, with its file.
            harness.wait_until(lambda: harness.windows_named("^zirorez$", second.pid),
                               what="the later launch's own window")
            events = harness.wait_until(self.events, what="the file in the later launch's page")
            self.assertEqual(events, [[("late.csv", b"late")]])
            self.assertEqual(len(self.backends()), 2)
        finally:
            os.kill(first.pid, signal.SIGCONT)
        # Going on, the first meets the call that the later launch gave up
        # on, and shows nothing of it (both pages report to the same log).
        # A call without files is answered after those that waited.
        answer = self.bus.call(*OPEN, "@aay []", "{}")
        self.assertEqual(answer.stdout.strip(), "(true,)", answer.stderr)
        time.sleep(2)
        self.assertEqual(self.events(), [[("late.csv", b"late")]])
        self.assertIsNone(first.exited())

    def test_a_later_launch_with_thousands_of_files_is_one_change_event(self):
        first = self.start_first()
        folder = os.path.join(self.sandbox.root, "many")
        os.makedirs(folder)
        names = [f"{n:04}.csv" for n in range(5000)]
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
        # More than one message holds: the running instance joins them.
        later = self.later(names, cwd=folder)
        self.assertEqual(later.wait_exit(), 0)
        events = harness.wait_until(self.events, what="the handed-over files")
        self.assertEqual(len(events), 1)
        self.assertEqual(events[0], [(name, name.encode()) for name in names])
        self.assertIsNone(first.exited())
        self.assertEqual(len(self.backends()), 1)

    def name_owned(self):
        answer = self.bus.call("--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method",
                               "org.freedesktop.DBus.NameHasOwner", "com.zirorez.desktop")
        return answer.stdout.strip() == "(true,)"

    def test_a_later_launch_while_the_first_closes_becomes_the_instance(self):
        first = self.start_first()
        path = self.write("work/late.csv", b"late")
        self.assertTrue(self.name_owned())
        # Held on its way out: it has given up the name and refuses, but its
        # process and window are still there.
        first.close_window()
        harness.wait_until(lambda: not self.name_owned(), what="the first to give up its name")
        second = self.launch([path], backend=self.backend)
        self.assertEqual(first.wait_exit(), 0)
        harness.wait_until(lambda: harness.windows_named("^zirorez$", second.pid),
                           what="the later launch's own window")
        events = harness.wait_until(self.events, what="the file in the later launch's page")
        self.assertEqual(events, [[("late.csv", b"late")]])
        self.assertIsNone(second.exited())
        # It owns the name: a launch after it hands its file over.
        self.assertTrue(self.name_owned())
        after = self.later([self.write("work/after.csv", b"after")])
        self.assertEqual(after.wait_exit(), 0)
        harness.wait_until(lambda: len(self.events()) == 2, what="the file handed to the second")
        self.assertEqual(self.events()[1], [("after.csv", b"after")])
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)
        self.assertEqual(len(self.backends()), 1)

    def test_a_launch_refused_while_another_takes_the_name_hands_over_to_it(self):
        # A stand-in for a closing instance refuses the first launch only
        # once a second launch has taken the name it gave up.
        state = self.sandbox.path("closing.state")
        closing = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "closing_instance.py"),
             self.bus.address, state])
        self.addCleanup(closing.wait)
        self.addCleanup(closing.kill)

        def noted(line):
            def seen():
                if not os.path.exists(state):
                    return False
                with open(state) as f:
                    return line in f.read().split()
            return seen
        harness.wait_until(noted("owned"), what="the closing instance's name")
        path = self.write("work/race.csv", b"race")
        first = self.later([path])
        harness.wait_until(noted("released"), what="the closing instance to give up its name")
        second = self.launch(backend=self.backend)
        harness.wait_until(noted("answered"), what="the refusal")
        # The first hands its file to the second rather than run beside it.
        self.assertEqual(first.wait_exit(), 0)
        events = harness.wait_until(self.events, what="the file in the second's page")
        self.assertEqual(events, [[("race.csv", b"race")]])
        self.assertIsNone(second.exited())
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)

    def test_without_a_session_bus_each_launch_runs_on_its_own(self):
        self.bus.stop()
        os.remove(os.path.join(self.sandbox.xdg["XDG_RUNTIME_DIR"], "bus"))
        first = self.start_first()
        path = self.write("work/own.csv", b"own")
        second = self.launch([path], backend=self.backend)
        harness.wait_until(lambda: harness.windows_named("^zirorez$", second.pid),
                           what="the second window")
        harness.wait_until(lambda: len(self.backends()) == 2, what="two backends")
        events = harness.wait_until(self.events, what="the second launch's file")
        self.assertEqual(events, [[("own.csv", b"own")]])
        self.assertEqual(len(harness.windows_named("^zirorez$")), 2)
        self.assertIsNone(first.exited())

    def test_malformed_and_foreign_calls_leave_the_instance_unharmed(self):
        # A bus that anyone on the machine can reach, as a socket in the
        # abstract namespace: the bus itself turns other users away.
        self.bus.stop()
        self.bus = harness.SessionBus(self.sandbox, "unix:tmpdir=/tmp")
        self.addCleanup(self.bus.stop)
        first = self.start_first(self.bus.env(self.sandbox.env(self.backend)))
        real = self.write("work/real.csv", b"real")
        bad = [
            ["[b'relative.csv']", "{}"],                        # not absolute
            ["[[byte 0x2f, 0x61, 0x00, 0x62]]", "{}"],           # a zero byte inside
            ["[b'/" + "a" * 9000 + "']", "{}"],                 # too long
            ["[" + ",".join(["b'/a'"] * 5000) + "]", "{}"],     # too many for one message
            ["[b'/a']", "{'more': <true>}"],                    # a piece of no batch
            ["[b'" + real + "']"],                              # wrong signature
        ]
        for args in bad:
            answer = self.bus.call(*OPEN, *args)
            self.assertNotEqual(answer.returncode, 0, args)
            self.assertRegex(answer.stderr, "InvalidArgs", args)
        if os.geteuid() == 0 and subprocess.run(["id", "nobody"], capture_output=True).returncode == 0:
            foreign = self.bus.call(*OPEN, "[b'" + real + "']", "{}", user="nobody")
            self.assertNotEqual(foreign.returncode, 0)
        # Still running, and a proper hand-over still arrives, alone.
        self.assertIsNone(first.exited())
        answer = self.bus.call(*OPEN, "[b'" + real + "']", "{}")
        self.assertEqual(answer.stdout.strip(), "(true,)", answer.stderr)
        events = harness.wait_until(self.events, what="the proper hand-over")
        self.assertEqual(events, [[("real.csv", b"real")]])

    def test_a_later_launch_starts_an_ended_backend_again(self):
        # The sentence on the start page is true: starting zirorez again,
        # with a statement, gives a working window with it.
        first = self.start_first(self.bus.env(self.sandbox.env(self.backend)))
        old = first.backend_pids("recording_backend.py")
        self.assertEqual(len(old), 1)
        os.kill(old[0], signal.SIGKILL)
        first.wait_for_text("zirorez has stopped.", "Start zirorez again to go on.")
        loads_before = len([r for r in harness.read_log(self.log) if r["path"] == "/ping"])

        self.start_again_with("april.csv", b"date,amount\n2024-01-31,-12.50\n\0\xff end")
        # A new backend, started as the first was, on a port of its own; its
        # page is the one shown, in the one window.
        pings = [r for r in harness.read_log(self.log) if r["path"] == "/ping"]
        self.assertEqual(len(pings), loads_before + 1)
        self.assertNotEqual(pings[-1]["host"], pings[0]["host"])
        new = first.backend_pids("recording_backend.py")
        self.assertEqual(len(new), 1)
        self.assertNotIn(old[0], new)
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)
        words = first.wait_for_text("instance test")
        self.assertIsNone(harness.find_phrase(words, "has stopped"), harness.text_of(words))

    def test_a_later_launch_starts_a_failed_backend_again(self):
        # The first start fails (and its backend stays, silent); the user
        # starts zirorez again with a statement: the failed backend goes,
        # a new one starts and its page gets the statement.
        marker = self.sandbox.path("started-once")
        script = self.sandbox.path("fails-once.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nif [ ! -e {marker} ]; then\n  touch {marker}\n"
                    "  echo 'ZIROREZ_FAILED port 8765 is in use'\n  exec sleep 600\nfi\n"
                    f"exec {self.backend}\n")
        os.chmod(script, 0o755)
        first = self.launch(backend=script, env=self.bus.env(self.sandbox.env(script)))
        first.wait_for_text("zirorez could not start.", "port 8765 is in use")
        [failed] = [p for p in harness.descendants(first.pid)
                    if "sleep" in harness.process_table()[p][2]]
        self.start_again_with("may.csv", b"date,amount\n2024-05-31,7.00\n")
        self.assertFalse(harness.alive(failed), "the failed backend was left running")
        self.assertEqual(len(first.backend_pids("recording_backend.py")), 1)
        self.assertEqual(len(harness.windows_named("^zirorez$")), 1)
        first.wait_for_text("instance test")

if __name__ == "__main__":
    harness.main()
