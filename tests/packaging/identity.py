"""The application's identity as its one source writes it (the project()
call in CMakeLists.txt and cmake/identity.cmake), read here independently
of CMake, and checks that the generated files agree with it."""
import configparser
import gzip
import os
import re
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def source():
    """{name, version, description, identifier, publisher, summary,
    release_date} from the source files."""
    project = re.search(r"^project\((\w+)\s+VERSION\s+([0-9.]+)\s+DESCRIPTION\s+\"([^\"]*)\"",
                        _read("CMakeLists.txt"), re.M)
    assert project, "no project(NAME VERSION x DESCRIPTION \"...\") in CMakeLists.txt"
    identity = dict(re.findall(r'^set\(ZIROREZ_(\w+) "([^"]*)"\)', _read("cmake/identity.cmake"),
                               re.M))
    return {
        "name": project.group(1),
        "version": project.group(2),
        "description": project.group(3),
        "identifier": identity["IDENTIFIER"],
        "publisher": identity["PUBLISHER"],
        "summary": identity["SUMMARY"],
        "release_date": identity["RELEASE_DATE"],
    }


def check_desktop_entry(test, path, ident):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    section = entry["Desktop Entry"]
    test.assertEqual(os.path.basename(path), ident["identifier"] + ".desktop")
    test.assertEqual(section["Name"], ident["name"])
    test.assertEqual(section["Comment"], ident["summary"])
    test.assertEqual(section["Icon"], ident["identifier"])
    test.assertEqual(section["StartupWMClass"], ident["identifier"])
    test.assertEqual(section["Exec"].split()[0], ident["name"])
    test.assertEqual(section["TryExec"], ident["name"])


def check_metainfo(test, path, ident):
    test.assertEqual(os.path.basename(path), ident["identifier"] + ".metainfo.xml")
    root = ElementTree.parse(path).getroot()
    test.assertEqual(root.findtext("id"), ident["identifier"])
    test.assertEqual(root.findtext("name"), ident["name"])
    test.assertEqual(root.findtext("summary"), ident["summary"])
    test.assertEqual(root.findtext("developer_name"), ident["publisher"])
    test.assertEqual(root.findtext("launchable"), ident["identifier"] + ".desktop")
    test.assertEqual(root.findtext("provides/binary"), ident["name"])
    releases = root.findall("releases/release")
    test.assertEqual([(r.get("version"), r.get("date")) for r in releases],
                     [(ident["version"], ident["release_date"])])


def check_man_page(test, path, ident):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        first = f.readline()
    test.assertEqual(first.split('"')[1:4:2],
                     [ident["release_date"], f"{ident['name']} {ident['version']}"], first)
    test.assertTrue(first.startswith(f".TH {ident['name'].upper()} 1 "), first)


def check_changelog(test, path, ident):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        first = f.readline()
    test.assertTrue(first.startswith(f"{ident['name']} ({ident['version']}) "), first)


def check_version_resource(test, pe, ident, strings):
    """The version information of a Windows image (pefile) against the
    identity: the fixed part's numbers and the given string values."""
    major, minor, patch = (int(p) for p in ident["version"].split("."))
    fixed = pe.VS_FIXEDFILEINFO[0]
    test.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (major << 16 | minor, patch << 16))
    test.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                     (major << 16 | minor, patch << 16))
    found = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                found.update({k.decode(): v.decode() for k, v in table.entries.items()})
    test.assertEqual({key: found.get(key) for key in strings}, strings)
