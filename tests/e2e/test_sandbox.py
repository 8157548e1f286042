#!/usr/bin/python3
"""The web content runs in its sandbox: the web process has namespaces of
its own and cannot see the user's files, and launch files still reach the
page. Where the sandbox cannot be made (no user namespaces for an ordinary
user), the program says so and ends, with no backend left behind."""
import json
import os
import shutil
import subprocess

import harness

HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """<!doctype html><meta charset="utf-8"><title>sandboxed</title>
<p>sandboxed page</p><input type="file" multiple>
<script>
document.querySelector('input').addEventListener('change', function (e) {
  fetch('/report', {method: 'POST', body: JSON.stringify(Array.prototype.map.call(
    e.target.files, function (f) { return [f.name, f.size]; }))});
});
</script>"""


class Sandbox(harness.AppTestCase):
    def test_the_web_process_is_sandboxed_and_the_hand_off_works(self):
        secret = os.path.join(self.sandbox.home, "private-notes.txt")
        with open(secret, "w") as f:
            f.write("nothing for the page")
        statement = self.sandbox.path("statement.csv")
        with open(statement, "wb") as f:
            f.write(b"date,amount\n2024-01-02,-12.50\n")
        log = self.sandbox.path("requests.jsonl")
        app = self.launch([statement],
                          backend=harness.recording_backend_command(self.sandbox, log, PAGE))
        reports = harness.wait_until(
            lambda: [json.loads(e["body"]) for e in harness.read_log(log) if e["path"] == "/report"],
            timeout=120, what="the launch file to reach the page")
        self.assertEqual(reports, [[["statement.csv", os.path.getsize(statement)]]])
        web = harness.wait_until(lambda: harness.web_processes(app.pid), what="the web process")
        for pid in web:
            for kind in ("mnt", "pid", "net"):
                self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/{kind}"),
                                    os.readlink(f"/proc/{app.pid}/ns/{kind}"), kind)
            # Its file system has no home of the user's in it.
            self.assertTrue(os.path.exists(f"/proc/{app.pid}/root{secret}"))
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"))

    def test_without_user_namespaces_it_says_so_and_ends(self):
        # An ordinary user on a system that allows no user namespace.
        user = 65534
        for folder in [self.sandbox.root, self.sandbox.home, self.sandbox.work,
                       *self.sandbox.xdg.values()]:
            os.chown(folder, user, user)
        # A backend of this test's own, found by its log's path.
        log = self.sandbox.path("requests.jsonl")
        env = self.sandbox.env(harness.recording_backend_command(self.sandbox, log))
        if os.environ.get("XAUTHORITY"):
            cookie = self.sandbox.path("Xauthority")
            shutil.copy(os.environ["XAUTHORITY"], cookie)
            os.chown(cookie, user, user)
            env["XAUTHORITY"] = cookie
        program = subprocess.run(
            ["/usr/bin/python3", os.path.join(HERE, "no_user_namespaces.py"), str(user),
             str(user), harness.ZIROREZ], env=env, cwd=self.sandbox.work,
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        self.assertEqual(program.returncode, 1, program.stderr)
        self.assertIn("zirorez could not start: its web content cannot run in its sandbox here: "
                      "this system does not let bubblewrap make the namespaces it needs",
                      program.stderr)
        self.assertEqual(program.stderr.count("\n"), 1, program.stderr)
        self.assertEqual(harness.processes_with(log), [])


if __name__ == "__main__":
    harness.main()
