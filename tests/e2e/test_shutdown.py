#!/usr/bin/python3
"""No backend outlives the window: after the window is closed, the
program is quit from the keyboard or the system asks it to end, the backend and every other process that
the program started are gone, also when the backend had crashed before or
was left running after a failed start. Asked to end while the backend is
still starting, the program leaves no backend either. And when the program
ends without its orderly exit (killed, or its X connection cut, which makes
the toolkit end the process), the system ends the backend with it. A Save
dialog left open does not keep the program, or its backend, running.
The backend is asked to stop (SIGTERM) before it is ended, and what it
started goes with it: a wrapper's children, a detached helper in a session
of its own, at exit and when the program is killed. A backend that ends
while a helper still holds its output is told of at once."""
import os
import signal
import stat
import time

import harness
from test_handoff import STATEMENT


def write_script(sandbox, name, body):
    path = sandbox.path(name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def marked_processes(mark, wanted):
    """The processes whose environment holds `mark` ("NAME=value") and
    whose state and command `wanted` takes."""
    needle = mark.encode()
    found = []
    for pid, (_, state, command) in harness.process_table().items():
        if not wanted(state, command):
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    return found


def webview_helper(command):
    """Whether `command` is one of the webview's own processes: its web and
    network processes, and the sandbox and D-Bus proxy it starts for them,
    which end on their own a moment after the program."""
    words = command.split()
    return "WebKit" in command or (bool(words) and os.path.basename(words[0]) in
                                   ("bwrap", "xdg-dbus-proxy"))


class Shutdown(harness.AppTestCase):
    def run_and_close(self, backend, shown, close, crash_backend=False, args=(), before=None):
        app = self.launch(list(args), backend=backend)
        words = app.wait_for_text(*shown)
        if before is not None:
            before(app, words)
        started = harness.descendants(app.pid)
        table = harness.process_table()
        backends = [p for p in started
                    if not webview_helper(table.get(p, (0, "", ""))[2])]
        self.assertTrue(backends, "no backend process found under zirorez")
        if crash_backend:
            # The backend alone crashes, not the program's other helpers
            # (the webview's D-Bus proxy, in a sandbox that ends with its
            # parent, may be gone and reaped before it is killed).
            table = harness.process_table()
            crashed = [p for p in backends
                       if table.get(p, (0, "", ""))[2].split()[:1] == backend.split()[:1]]
            self.assertTrue(crashed, "the backend is not among the processes under zirorez")
            for pid in crashed:
                os.kill(pid, signal.SIGKILL)
            harness.wait_until(lambda: not any(harness.alive(p) for p in crashed),
                               what="the backend to die")
        began = time.monotonic()
        if close == "window":
            app.close_window()
        elif close == "sigterm":
            os.kill(app.pid, signal.SIGTERM)
        else:
            app.key("ctrl+q")
        app.wait_exit()
        print(f"\n  exit took {time.monotonic() - began:.2f} s", end=" ")
        # The backend is stopped and waited for before the program ends.
        self.assertEqual([p for p in backends if harness.alive(p)], [])
        # The webview's helper processes follow on their own.
        harness.wait_until(lambda: not any(harness.alive(p) for p in started),
                           what="every process zirorez started to end")

    def test_backend_is_stopped_at_exit(self):
        record = self.sandbox.path("received.jsonl")
        demo = f"{harness.DEMO_BACKEND} --record {record}"
        failing = write_script(self.sandbox, "failing.sh",
                               "echo 'ZIROREZ_FAILED no statements folder'\nexec sleep 600")
        cases = [
            ("window closed", demo, ["zirorez demo backend"], "window", False),
            ("quit with ctrl+q", demo, ["zirorez demo backend"], "ctrl+q", False),
            ("asked to end by the system (SIGTERM)", demo, ["zirorez demo backend"], "sigterm",
             False),
            ("backend crashed before", demo, ["zirorez demo backend"], "window", True),
            ("backend left running after its failure line", failing,
             ["zirorez could not start.", "no statements folder"], "window", False),
        ]
        for case, backend, shown, close, crash in cases:
            with self.subTest(case):
                self.run_and_close(backend, shown, close, crash)

    def test_quit_while_the_save_dialog_is_open(self):
        statement = os.path.join(self.sandbox.work, "statement.csv")
        with open(statement, "wb") as f:
            f.write(STATEMENT)
        demo = f"{harness.DEMO_BACKEND} --record {self.sandbox.path('received.jsonl')}"

        def open_dialog(app, words):
            app.click_word(words, "Export server")
            app.dialog("Save the export")

        for case, close in [("window closed", "window"), ("quit with ctrl+q", "ctrl+q"),
                            ("asked to end by the system (SIGTERM)", "sigterm")]:
            with self.subTest(case):
                self.run_and_close(demo, ["1 statement received.", "Export server"], close,
                                   args=[statement], before=open_dialog)


    def test_backend_ends_with_a_program_that_ends_without_its_exit(self):
        demo = f"{harness.DEMO_BACKEND} --record {self.sandbox.path('received.jsonl')}"
        for case, how in [("killed (SIGKILL)", "kill"), ("X connection cut", "windowkill")]:
            with self.subTest(case):
                app = self.launch(backend=demo)
                app.wait_for_text("zirorez demo backend")
                table = harness.process_table()
                backends = [p for p in harness.descendants(app.pid)
                            if "WebKit" not in table.get(p, (0, "", ""))[2]]
                self.assertTrue(backends, "no backend process found under zirorez")
                began = time.monotonic()
                if how == "kill":
                    os.kill(app.pid, signal.SIGKILL)
                else:
                    harness.xdotool("windowkill", app.window())
                status = app.wait_exit()
                # A bounded wait: the backend goes with the program.
                harness.wait_until(lambda: not any(harness.alive(p) for p in backends),
                                   timeout=10, interval=0.02,
                                   what="the backend to end with the program")
                print(f"\n  {case}: status {status}, backend gone after "
                      f"{time.monotonic() - began:.2f} s", end=" ")

    def own(self, mark):
        """`mark` made this test's own: the same test run at the same time
        from another build or checkout on the machine marks its processes
        with the same names, and its processes are not this test's."""
        return f"{mark}@{os.path.basename(self.sandbox.root)}"

    def start_marked(self, script, run):
        """A run with `script` as its backend, given a pid file to write, and
        the time it was launched."""
        env = self.sandbox.env(f"{script} {self.sandbox.path(f'early-{run}.pid')}")
        # Every process of this run carries the mark in its environment.
        env["ZIROREZ_E2E_RUN"] = self.own(f"early-{run}")
        return self.launch(env=env), time.monotonic()

    def survivors(self, run):
        """The processes of run `run` other than the webview's, still there."""
        return marked_processes(f"ZIROREZ_E2E_RUN={self.own(f'early-{run}')}",
                                lambda state, command: state != "Z" and "WebKit" not in command)

    def terminate_at(self, script, delays):
        """Runs the program once per delay and sends SIGTERM that long after
        its launch: no backend may be left."""
        for run, delay in enumerate(delays):
            with self.subTest(run=run, delay=round(delay, 3)):
                app, began = self.start_marked(script, run)
                time.sleep(max(0.0, delay - (time.monotonic() - began)))
                os.kill(app.pid, signal.SIGTERM)
                app.wait_exit()
                harness.wait_until(lambda: not self.survivors(run), timeout=10, interval=0.05,
                                   what="no backend to be left")

    def early_script(self):
        return write_script(self.sandbox, "early.sh",
                            "echo $$ > \"$1\"\n"
                            "echo 'ZIROREZ_READY http://127.0.0.1:9/'\n"
                            "exec sleep 600")

    def test_exit_asked_for_while_the_backend_starts(self):
        """SIGTERM at about the moment the backend is launched, again and
        again: whichever step the launch is at, no backend is left."""
        script = self.early_script()
        # When, after its start, the program launches the backend here.
        app, began = self.start_marked(script, "timing")
        pid_file = self.sandbox.path("early-timing.pid")
        harness.wait_until(lambda: os.path.exists(pid_file), what="the backend to start")
        launched_after = time.monotonic() - began
        app.stop()

        runs = 20
        self.terminate_at(script, [launched_after * (0.7 + 0.6 * run / (runs - 1))
                                   for run in range(runs)])
        print(f"\n  backend launched {launched_after:.2f} s after start", end=" ")

    def test_exit_asked_for_while_the_window_is_made(self):
        """The backend starts before the main window is made: SIGTERM between
        the backend's start and the window's showing, again and again,
        leaves no backend."""
        script = self.early_script()
        app, began = self.start_marked(script, "timing")
        pid_file = self.sandbox.path("early-timing.pid")
        seen = {}

        def both_seen():
            # Whichever comes first is seen first: the span to aim at.
            if "backend" not in seen and os.path.exists(pid_file):
                seen["backend"] = time.monotonic() - began
            if "window" not in seen and harness.windows_named("^zirorez$", app.pid):
                seen["window"] = time.monotonic() - began
            return len(seen) == 2

        harness.wait_until(both_seen, interval=0.002, what="the backend and the window")
        app.stop()
        launched_after, shown_after = seen["backend"], seen["window"]

        runs = 12
        span = max(0.0, shown_after - launched_after)
        self.terminate_at(script, [launched_after + span * run / (runs - 1)
                                   for run in range(runs)])
        print(f"\n  backend launched {launched_after:.2f} s, window shown {shown_after:.2f} s "
              "after start", end=" ")

    # --- The backend's tree -------------------------------------------------

    GRACE = 3.0  # the program's grace for a backend asked to stop

    def marked_run(self, backend, mark):
        """A run whose backend, and every process it starts, carries `mark`
        in its environment (env(1) runs the backend in its own place)."""
        return self.launch(backend=f"/usr/bin/env ZIROREZ_E2E_TREE={self.own(mark)} {backend}")

    def tree_of(self, mark):
        """The processes of the backend's tree marked `mark`, still there,
        zombies included."""
        return marked_processes(f"ZIROREZ_E2E_TREE={self.own(mark)}",
                                lambda state, command: True)

    def tree_gone_after(self, mark, began):
        """Waits (10 s at most) until no process of the backend's tree
        `mark` is left, zombies included; how long after `began` that was."""
        def left():
            return [harness.command_line(p) for p in self.tree_of(mark)]
        try:
            harness.wait_until(lambda: not left(), timeout=10, interval=0.02,
                               what="every process of the backend's tree to end")
        except AssertionError as error:
            raise AssertionError(f"{error}: {left()}") from None
        return time.monotonic() - began

    def test_backend_is_asked_to_stop_first(self):
        """At File › Exit a backend that handles SIGTERM gets to act on it;
        one that ignores it is ended once the grace is over."""
        said = self.sandbox.path("said-goodbye")
        handles = write_script(self.sandbox, "handles.sh",
                               f"trap 'echo goodbye > {said}; exit 0' TERM\n"
                               "echo 'ZIROREZ_READY http://127.0.0.1:9/'\n"
                               "while :; do sleep 0.05; done")
        ignores = write_script(self.sandbox, "ignores.sh",
                               "trap '' TERM\n"
                               "echo 'ZIROREZ_READY http://127.0.0.1:9/'\n"
                               "while :; do sleep 0.05; done")
        for case, script in [("handles SIGTERM", handles), ("ignores SIGTERM", ignores)]:
            with self.subTest(case):
                app = self.marked_run(script, case[:7])
                app.window()
                harness.wait_until(lambda: self.tree_of(case[:7]), what="the backend to start")
                began = time.monotonic()
                app.key("ctrl+q")
                # The window goes at once, whatever the backend does.
                harness.wait_until(lambda: not harness.windows_named("^zirorez$", app.pid),
                                   interval=0.02, what="the window to go")
                window_gone = time.monotonic() - began
                app.wait_exit()
                exited = time.monotonic() - began
                gone = self.tree_gone_after(case[:7], began)
                print(f"\n  {case}: window gone {window_gone:.2f} s, program ended {exited:.2f} s, "
                      f"backend gone {gone:.2f} s after File › Exit", end=" ")
                if script == handles:
                    with open(said) as f:
                        self.assertEqual(f.read(), "goodbye\n")
                # Nothing is left once the program has ended.
                self.assertEqual(self.tree_of(case[:7]), [])

    def wrapper_script(self):
        """A wrapper that starts the demo backend without exec, beside a
        helper that it detaches (double fork, a session of its own)."""
        record = self.sandbox.path("received.jsonl")
        return write_script(self.sandbox, "wrapper.sh",
                            "( setsid sleep 600 & )\n"
                            f"{harness.DEMO_BACKEND} --record {record}\n"
                            "echo the wrapper goes on")

    def test_wrapper_and_detached_helper_end_with_the_program(self):
        """In every way the program ends, the wrapper, the backend it runs
        and the helper it detached are all gone, reaped, within 10 s."""
        wrapper = self.wrapper_script()
        cases = [
            ("File › Exit", lambda app: app.key("ctrl+q")),
            ("window closed", lambda app: app.close_window()),
            ("SIGTERM", lambda app: os.kill(app.pid, signal.SIGTERM)),
            ("SIGINT", lambda app: os.kill(app.pid, signal.SIGINT)),
            ("SIGHUP", lambda app: os.kill(app.pid, signal.SIGHUP)),
            ("X connection cut", lambda app: harness.xdotool("windowkill", app.window())),
            ("SIGKILL", lambda app: os.kill(app.pid, signal.SIGKILL)),
        ]
        for run, (case, end) in enumerate(cases):
            with self.subTest(case):
                mark = f"wrapper-{run}"
                app = self.marked_run(wrapper, mark)
                app.wait_for_text("zirorez demo backend")
                tree = self.tree_of(mark)
                detached = [p for p in tree if harness.alive(p) and os.getsid(p) == p]
                self.assertGreaterEqual(len(tree), 3, "wrapper, backend and helper")
                self.assertTrue(detached, "the helper has a session of its own")
                began = time.monotonic()
                end(app)
                app.wait_exit()
                gone = self.tree_gone_after(mark, began)
                print(f"\n  {case}: {len(tree)} processes, gone {gone:.2f} s after", end=" ")

    def test_wrapper_ends_when_the_window_cannot_be_made(self):
        """A program that cannot open its window (no display) has already
        started its backend: that backend's tree goes with it."""
        env = self.sandbox.env(f"/usr/bin/env ZIROREZ_E2E_TREE={self.own('no-window')} "
                               f"{self.wrapper_script()}")
        env["DISPLAY"] = ":65000"
        env.pop("WAYLAND_DISPLAY", None)
        app = self.launch(env=env)
        began = time.monotonic()
        self.assertEqual(app.wait_exit(), 1)
        gone = self.tree_gone_after("no-window", began)
        print(f"\n  tree gone {gone:.2f} s after the start", end=" ")

    def test_backend_end_is_told_while_a_helper_holds_its_output(self):
        """The backend's own end counts, not its output's: a helper it
        started keeps the output open, and the window says that the
        backend has ended (the figure includes reading the screen); the
        helper is ended with it, after the grace."""
        record = self.sandbox.path("received.jsonl")
        trigger = self.sandbox.path("end-now")
        # The helper does not heed the request to stop: it holds the output
        # until it is ended, after the grace.
        helper = "sh -c \"trap '' TERM; exec sleep 600\" &\n"
        before_ready = write_script(self.sandbox, "dies-starting.sh",
                                    helper +
                                    f"while [ ! -e {trigger} ]; do sleep 0.02; done\n"
                                    "exit 3")
        after_ready = write_script(self.sandbox, "dies-later.sh",
                                   helper +
                                   f"{harness.DEMO_BACKEND} --record {record} &\n"
                                   f"while [ ! -e {trigger} ]; do sleep 0.02; done\n"
                                   "exit 3")
        cases = [
            ("before its ready line", before_ready, ["Starting zirorez"],
             ["zirorez could not start.", "The backend stopped while starting."]),
            ("after the hand-over", after_ready, ["zirorez demo backend"],
             ["zirorez has stopped."]),
        ]
        for case, script, first, then in cases:
            with self.subTest(case):
                if os.path.exists(trigger):
                    os.remove(trigger)
                mark = case[:5]
                app = self.marked_run(script, mark)
                app.wait_for_text(*first)
                began = time.monotonic()
                open(trigger, "w").close()
                app.wait_for_text(*then)
                print(f"\n  {case}: told {time.monotonic() - began:.2f} s after its end", end=" ")
                gone = self.tree_gone_after(mark, began)
                print(f"helper gone {gone:.2f} s after", end=" ")
                app.stop()

if __name__ == "__main__":
    harness.main()
