#!/usr/bin/env python3
"""Every include in src/ points down the layers, never up or sideways.

Usage: check_layers.py SRC_DIR

The layers, from the ground; a folder may include its own headers and those
of the layers below it, never a folder of its own layer or one above:

    base
    url, process, relay
    page             (the page policy, which the desktop layers use too)
    desktop          (the interface; gtk/ and win32/ implement it)
    status, config
    supervisor, bridge, downloads
    shell
    main

A platform folder (desktop/gtk, desktop/win32) may include the desktop
interface and what lies below it; nothing outside it includes its headers.
The generated identity, config/identity.h, is plain macros that include
nothing, and every folder may read it.
Prints each include that breaks the order and exits with 1 if there is one.
"""
import pathlib
import re
import sys

LAYERS = [
    ["base"],
    ["url", "process", "relay"],
    ["page"],
    ["desktop"],
    ["status", "config"],
    ["supervisor", "bridge", "downloads"],
    ["shell"],
    ["main"],
]
PLATFORMS = {"desktop/gtk", "desktop/win32"}
OPEN_TO_ALL = {"config/identity.h"}
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def owner(relative):
    """The folder a path under src/ belongs to: a platform or a layer folder."""
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) >= 3 and "/".join(parts[:2]) in PLATFORMS:
        return "/".join(parts[:2])
    return parts[0] if len(parts) >= 2 else None


def rank(folder):
    return RANK["desktop"] if folder in PLATFORMS else RANK.get(folder)


def problem(source, target):
    """Why `source`'s folder may not include from `target`'s, or None."""
    if source == target:
        return None
    if target in PLATFORMS:
        return "a platform's headers are its own"
    if source in PLATFORMS and target == "desktop":
        return None
    if rank(target) is None:
        return "a folder that is in no layer"
    if rank(target) == rank(source):
        return "a folder of the same layer"
    if rank(target) > rank(source):
        return "a folder of a higher layer"
    return None


def main():
    src = pathlib.Path(sys.argv[1])
    broken = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        relative = path.relative_to(src).as_posix()
        source = owner(relative)
        if source is None or rank(source) is None:
            broken.append(f"{relative}: in no layer")
            continue
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = owner(name)
            if target is None:
                continue  # a header of the file's own folder, by its bare name
            checked += 1
            why = None if name in OPEN_TO_ALL else problem(source, target)
            if why:
                broken.append(f'{relative}: includes "{name}", {why}')
    for line in broken:
        print(line)
    print(f"{checked} includes checked, {len(broken)} against the layers")
    return 1 if broken or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
