#!/usr/bin/python3
"""The files that name the product, as `cmake --install` lays them out,
agree with the identity's one source, and pass their formats' validators.

Usage: test_identity.py BUILD_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The tests leave no compiled copies in the source tree.
sys.dont_write_bytecode = True
import identity  # noqa: E402

BUILD = None


class InstalledFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ident = identity.source()
        cls.root = tempfile.mkdtemp(prefix="zirorez-install-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True,
                       capture_output=True, env=dict(os.environ, DESTDIR=cls.root))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, "usr", *parts)

    def test_source_holds_the_product_identity(self):
        # The identity the program and its resources must carry.
        self.assertEqual(
            {k: self.ident[k] for k in ("name", "version", "identifier", "description")},
            {"name": "zirorez", "version": "0.1.0", "identifier": "com.zirorez.desktop",
             "description": "zirorez for Mac: bank statements, analyzed offline"})

    def test_desktop_entry(self):
        path = self.path("share/applications", self.ident["identifier"] + ".desktop")
        identity.check_desktop_entry(self, path, self.ident)
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))

    def test_appstream_metadata(self):
        path = self.path("share/metainfo", self.ident["identifier"] + ".metainfo.xml")
        identity.check_metainfo(self, path, self.ident)
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", path],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Not even a remark: no error, warning or information.
        self.assertNotRegex(result.stdout, r"(?m)^[EWI]: ", result.stdout)

    def test_man_page_and_change_log(self):
        identity.check_man_page(self, self.path("share/man/man1", self.ident["name"] + ".1.gz"),
                                self.ident)
        identity.check_changelog(self, self.path("share/doc", self.ident["name"], "changelog.gz"),
                                 self.ident)

    def test_icons_named_after_the_identifier(self):
        for size in ["32x32", "128x128", "128x128@2", "256x256"]:
            with self.subTest(size):
                self.assertTrue(os.path.isfile(self.path(
                    "share/icons/hicolor", size, "apps", self.ident["identifier"] + ".png")))

    def test_program_and_backend_together(self):
        link = self.path("bin", self.ident["name"])
        self.assertEqual(os.readlink(link), f"../lib/{self.ident['name']}/{self.ident['name']}")
        self.assertTrue(os.access(self.path("lib", self.ident["name"], self.ident["name"]), os.X_OK))
        self.assertTrue(os.access(self.path("lib", self.ident["name"], "backend", "zirorez-backend"),
                                  os.X_OK))


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
