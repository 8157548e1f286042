#!/usr/bin/python3
"""Reads a built zirorez.exe back and checks its image header (with its
ASLR, high-entropy ASLR and DEP) and every resource it carries: version
information, manifest and application icon; and that it imports nothing
that the oldest Windows the WebView2 Runtime runs on lacks.

Usage: check_resources.py PROGRAM.exe  (Debian's python3-pefile)"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ENGLISH_US = 1033
ICON_GROUP = 32512
ICON_SIZES = [16, 24, 32, 48, 64, 256]
STRINGS = {
    "Comments": "zirorez for Mac: bank statements, analyzed offline",
    "FileDescription": "zirorez",
    "FileVersion": "0.1.0",
    "InternalName": "zirorez",
    "OriginalFilename": "zirorez.exe",
    "ProductName": "zirorez",
    "ProductVersion": "0.1.0",
}
ASM = "{urn:schemas-microsoft-com:asm.v1}"
# DLLs that every Windows system has: the program needs nothing else.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll", "oleaut32.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll", "version.dll",
    "uxtheme.dll", "dwmapi.dll", "shcore.dll",
}
# The oldest Windows that the WebView2 Runtime supports is Windows 10 1507
# (Enterprise 2015 LTSC). Functions that came later, with the version that
# brought them: an import of one keeps the program from starting there
# ("entry point not found"), so the program looks each up at run time.
NEWER_THAN_1507 = {
    "user32.dll": {
        "SetProcessDpiAwarenessContext": "1703",
        "GetDpiForWindow": "1607",
        "GetDpiForSystem": "1607",
        "AdjustWindowRectExForDpi": "1607",
        "GetSystemMetricsForDpi": "1607",
        "SystemParametersInfoForDpi": "1607",
        "EnableNonClientDpiScaling": "1607",
        "SetThreadDpiAwarenessContext": "1607",
        "GetThreadDpiAwarenessContext": "1607",
        "GetWindowDpiAwarenessContext": "1607",
        "GetAwarenessFromDpiAwarenessContext": "1607",
        "AreDpiAwarenessContextsEqual": "1607",
        "IsValidDpiAwarenessContext": "1607",
        "GetDpiFromDpiAwarenessContext": "1803",
        "SetThreadDpiHostingBehavior": "1803",
    },
    "kernel32.dll": {
        "SetThreadDescription": "1607",
        "GetThreadDescription": "1607",
    },
}

PROGRAM = None


def resources(pe):
    """{(type, id): {language: bytes}} for every resource in the image."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                key = (kind.id, name.id)
                found.setdefault(key, {})[language.id] = data
                # The language word: primary 9 (English), sublanguage 1 (US).
                assert language.data.lang == 9 and language.data.sublang == 1, key
    return found


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PROGRAM)
        cls.found = resources(cls.pe)

    def test_image_is_a_64_bit_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x8664)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)  # Windows GUI

    def test_image_is_hardened(self):
        # Windows places the image at a random address (ASLR), anywhere in
        # the 64-bit address space (high-entropy ASLR), and runs no code
        # from its data (DEP): the flags of the image's DllCharacteristics
        # (IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE 0x40, HIGH_ENTROPY_VA 0x20,
        # NX_COMPAT 0x100). Moving the image needs its base relocations,
        # which a linker may otherwise drop from an executable.
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name, bit in [("ASLR", 0x40), ("high-entropy ASLR", 0x20), ("DEP", 0x100)]:
            self.assertTrue(flags & bit, f"{name} is off: DllCharacteristics {flags:#06x}")
        relocations = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]  # IMAGE_DIRECTORY_ENTRY_BASERELOC
        self.assertGreater(relocations.Size, 0, "no base relocations: the image cannot move")
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & 0x0001,  # RELOCS_STRIPPED
                         "relocations stripped")

    def test_needs_no_dll_beside_it(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imported, SYSTEM_DLLS, imported - SYSTEM_DLLS)

    def test_imports_nothing_newer_than_windows_10_1507(self):
        newer = []
        tables = list(getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []))
        tables += list(getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
        for entry in tables:
            dll = entry.dll.decode().lower()
            for function in entry.imports:
                name = function.name.decode() if function.name else None
                since = NEWER_THAN_1507.get(dll, {}).get(name)
                if since:
                    newer.append(f"{dll}!{name} (Windows 10 {since})")
        self.assertEqual(newer, [])

    def test_exactly_these_resources_all_in_english_us(self):
        expected = {(RT_VERSION, 1), (RT_MANIFEST, 1), (RT_GROUP_ICON, ICON_GROUP)}
        expected |= {(RT_ICON, number) for number in range(1, 7)}
        self.assertEqual(set(self.found), expected)
        for key, languages in self.found.items():
            self.assertEqual(list(languages), [ENGLISH_US], key)

    def test_version_fixed_part(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 1)  # VFT_APP
        self.assertEqual(fixed.FileSubtype, 0)

    def test_version_strings_and_translation(self):
        tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables.extend(info.StringTable)
            elif info.Key == b"VarFileInfo":
                for var in info.Var:
                    translations.append(var.entry)
        self.assertEqual([table.LangID for table in tables], [b"000004b0"])
        strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
        self.assertEqual(strings, STRINGS)
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_manifest_names_only_common_controls_6(self):
        root = ElementTree.fromstring(self.found[(RT_MANIFEST, 1)][ENGLISH_US])
        self.assertEqual(root.tag, ASM + "assembly")
        self.assertEqual(root.attrib, {"manifestVersion": "1.0"})
        self.assertEqual([child.tag for child in root], [ASM + "dependency"])
        dependency = root[0]
        self.assertEqual([child.tag for child in dependency], [ASM + "dependentAssembly"])
        dependent = dependency[0]
        self.assertEqual([child.tag for child in dependent], [ASM + "assemblyIdentity"])
        self.assertEqual(dependent[0].attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })
        self.assertEqual(len(list(root.iter())), 4)

    def test_icon_group_of_six_png_images(self):
        group = self.found[(RT_GROUP_ICON, ICON_GROUP)][ENGLISH_US]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        self.assertEqual(len(group), 6 + 14 * count)
        sizes = []
        for index in range(count):
            width, height, colours, zero, planes, bits, length, number = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * index)
            size = width or 256
            sizes.append(size)
            self.assertEqual(height or 256, size)
            self.assertEqual((colours, zero, planes, bits), (0, 0, 1, 32))
            self.assertEqual(number, index + 1)
            image = self.found[(RT_ICON, number)][ENGLISH_US]
            self.assertEqual(len(image), length)
            self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(image[12:16], b"IHDR")
            png_width, png_height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
            self.assertEqual((png_width, png_height), (size, size))
            self.assertEqual((depth, colour_type), (8, 6))  # RGBA, 32 bits a pixel
        self.assertEqual(sizes, ICON_SIZES)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
