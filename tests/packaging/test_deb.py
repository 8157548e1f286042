#!/usr/bin/python3
"""The Debian package, as a user gets it: lintian finds no error in it, its
control fields and files agree with the identity, and on this machine it
installs with apt-get, runs from /usr/bin/zirorez with its demo backend,
and leaves nothing behind when it is purged. From an optimised build its
programs carry Debian's hardening, as hardening-check reads it from them.

The package is the one CPack makes from the build tree under test (ctest
runs packaging.deb.pack first), built with that tree's flags, which need
not be the `package` preset's hardening flags. Lintian's errors fail the
test; its warnings and notes, which such flags can draw, are printed, not
held against it.

Installing changes the machine: run as root, under an X display
(xvfb-run -a), with nothing else using dpkg. Whatever happens, the package
is purged at the end.

Usage: test_deb.py PACKAGE.deb BUILD_TYPE"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The tests leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import identity  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import harness  # noqa: E402

PACKAGE = None
BUILD_TYPE = None
# The build types that cmake/hardening.cmake hardens.
HARDENED_BUILDS = {"Release", "RelWithDebInfo", "MinSizeRel"}
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, check=check, env=APT_ENV,
                          timeout=1200)


def installed(name):
    status = run("dpkg-query", "-W", "-f=${Status}", name, check=False).stdout
    return "ok installed" in status or "config-files" in status


def purge(name):
    if installed(name):
        run(*APT, "purge", name)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ident = identity.source()
        cls.name = cls.ident["name"]
        cls.unpacked = tempfile.mkdtemp(prefix="zirorez-deb-")
        run("dpkg-deb", "-x", PACKAGE, cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.unpacked, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", PACKAGE, name).stdout.strip()

    def test_lintian_finds_no_error(self):
        result = run("lintian", "--fail-on", "error", "--info", PACKAGE, check=False)
        print(f"\nlintian: {result.stdout.strip() or 'no tags'}", file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("\nE: ", "\n" + result.stdout)

    def test_control_fields_agree_with_the_identity(self):
        self.assertEqual(os.path.basename(PACKAGE),
                         f"{self.name}_{self.ident['version']}_amd64.deb")
        self.assertEqual(self.field("Package"), self.name)
        self.assertEqual(self.field("Version"), self.ident["version"])
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], self.ident["summary"])
        self.assertEqual(description[1].strip(), self.ident["description"])
        self.assertFalse(description[0].lower().startswith(self.name))
        self.assertIn(self.ident["publisher"], self.field("Maintainer"))

    def test_dependencies_are_the_libraries_it_links(self):
        # Worked out by dpkg-shlibdeps from the binaries: the webview and
        # toolkit of the shell, the C++ runtime, OpenSSL of the backend.
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        for library in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libstdc++6", "libssl3", "libc6"]:
            self.assertIn(library, depends)
        # And what the web content's sandbox is made with.
        for program in ["bubblewrap", "xdg-dbus-proxy"]:
            self.assertIn(program, depends)

    def test_files_agree_with_the_identity(self):
        usr = os.path.join(self.unpacked, "usr")
        identity.check_desktop_entry(
            self, os.path.join(usr, "share/applications", self.ident["identifier"] + ".desktop"),
            self.ident)
        metainfo = os.path.join(usr, "share/metainfo", self.ident["identifier"] + ".metainfo.xml")
        identity.check_metainfo(self, metainfo, self.ident)
        result = run("appstreamcli", "validate", "--no-net", metainfo, check=False)
        self.assertEqual(result.returncode, 0, result.stdout)
        identity.check_man_page(self, os.path.join(usr, "share/man/man1", self.name + ".1.gz"),
                                self.ident)

    def test_programs_carry_debians_hardening(self):
        # PIE, the stack protector, the C library's checked calls, and full
        # RELRO with immediate binding, read from the stripped programs as
        # installed; hardening-check fails on any that is missing.
        # Control-flow protection it reads from the IBT and SHSTK property,
        # which no program linked on Debian 12 has, as the C library's
        # start-up files lack it (/usr/bin/ls has none either); what the
        # flag does to the program's own code is read instead: every
        # function that may be called indirectly begins with ENDBR64, where
        # without it only the start-up files bring any (two). Stack clash
        # protection shows only in functions with large frames, which a
        # program need not have; hardening-check says "unknown" then, and
        # does not fail. The toolkit and engine layer (modules/) is a shared
        # library, so not a PIE, and it copies only buffers whose sizes the
        # compiler cannot know, so the checked calls have nothing to check
        # there ("only unprotected functions found"): it is built with the
        # same flags (cmake/hardening.cmake applies to the whole tree), and
        # its other protections are read as the programs' are.
        if BUILD_TYPE not in HARDENED_BUILDS:
            self.skipTest(f"a {BUILD_TYPE or 'plain'} build is not hardened; the optimised are")
        lib = os.path.join(self.unpacked, "usr/lib", self.name)
        module = os.path.join(lib, "modules", "zirorez-gtk.so")
        for program in [os.path.join(lib, self.name), module,
                        os.path.join(lib, "backend", "zirorez-backend")]:
            with self.subTest(program=os.path.relpath(program, self.unpacked)):
                checks = ["--nocfprotection"] + (["--nofortify"] if program == module else [])
                result = run("hardening-check", *checks, program, check=False)
                print(f"\n{result.stdout.strip()}", file=sys.stderr)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Immediate binding: yes", result.stdout)
                code = run("objdump", "-d", "--no-show-raw-insn", program).stdout
                self.assertGreater(code.count("endbr64"), 10, "no control-flow protection")

    def test_install_run_and_purge(self):
        purge(self.name)
        try:
            self.install_and_run()
        finally:
            purge(self.name)
        self.assertFalse(installed(self.name))
        left = [path for path in self.files if os.path.lexists(path)]
        self.assertEqual(left, [])

    def install_and_run(self):
        run(*APT, "install", "--no-install-recommends", os.path.abspath(PACKAGE))
        listed = run("dpkg-query", "-L", self.name).stdout.splitlines()
        # Its own files and folders; shared folders such as /usr/share stay.
        self.files = [path for path in listed
                      if os.path.isfile(path) or os.path.islink(path)
                      or f"/{self.name}" in path]
        program = f"/usr/bin/{self.name}"
        self.assertEqual(os.path.realpath(program), f"/usr/lib/{self.name}/{self.name}")
        self.assertIn(f"/usr/lib/{self.name}/backend/zirorez-backend", listed)

        harness.ZIROREZ = program
        sandbox = harness.Sandbox()
        app = harness.App(sandbox)
        try:
            # The installed demo backend's page, read off the window.
            app.wait_for_text("zirorez demo backend")
            backends = app.backend_pids(f"/usr/lib/{self.name}/backend/zirorez-backend")
            self.assertEqual(len(backends), 1)
            app.close_window()
            app.wait_exit()
            # The backend is stopped before the program ends.
            self.assertEqual([p for p in backends if harness.alive(p)], [])
        finally:
            app.stop()
            sandbox.remove()


if __name__ == "__main__":
    PACKAGE = sys.argv.pop(1)
    BUILD_TYPE = sys.argv.pop(1)
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    unittest.main(verbosity=2)
