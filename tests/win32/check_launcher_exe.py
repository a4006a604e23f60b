#!/usr/bin/env python3
"""Checks a built Launcher.exe as it ships: its PE kind and machine, the GUI
subsystem, its size without debug information (kept in a file beside it), a
static import table of known system DLLs only (no C++ runtime, libgcc,
threads or zlib DLL beside it, and nothing a DLL planted beside a downloaded
file could stand in for: every other DLL is delay-loaded from the system
folder), the version resource with the build's version, the manifest (per-monitor
DPI awareness), the icon, the mutex name string and the skin resource (type "PNG", name
"BACKGROUND", language 2052). Prints one line per check; exits 1 on the first
failure."""
import argparse
import struct
import sys

# Known DLLs: the system maps these from its own folder whatever the search
# order, so they may be imported at load time.
STATIC_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "msvcrt.dll", "ws2_32.dll",
}
MAX_SIZE = 4 * 1024 * 1024
MACHINES = {"i386": 0x014C, "amd64": 0x8664}
RT_ICON_GROUP, RT_STRING, RT_VERSION, RT_MANIFEST = 14, 6, 16, 24


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, symbols, count, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        strings = symbols + 18 * count  # COFF string table: long section names
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections, self.section_names = [], []
        table = opt + opt_size
        for i in range(sections):
            name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
            if name.startswith(b"/") and symbols:
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)]
            name = name.decode("latin-1")
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, rsize), raw))
            self.section_names.append(name)

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("address %#x outside every section" % rva)

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        rva, _ = self.directories[1]
        names, at = [], self.offset(rva)
        while True:
            name_rva = struct.unpack_from("<I", self.data, at + 12)[0]
            if name_rva == 0:
                return names
            names.append(self.cstring(name_rva))
            at += 20

    def resources(self):
        """{(type, name, language): bytes}; string identifiers as text."""
        rva, _ = self.directories[2]
        base = self.offset(rva)
        out = {}

        def ident(entry_name):
            if entry_name & 0x80000000:
                at = base + (entry_name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry_name

        def walk(at, path):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = path + (ident(name),)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    out[key] = self.data[start:start + size]

        walk(base, ())
        return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--machine", choices=sorted(MACHINES), default="i386")
    parser.add_argument("--version", required=True, help="four numbers, as LAUNCHER_VERSION")
    parser.add_argument("--mutex", default="MUTEX_CORVANE_KESTA")
    parser.add_argument("--max-size", type=int, default=MAX_SIZE, help="bytes")
    args = parser.parse_args()
    with open(args.exe, "rb") as f:
        data = f.read()
        pe = Pe(data)

    def check(ok, what):
        print(("ok      " if ok else "FAILED  ") + what)
        if not ok:
            sys.exit(1)

    want_magic = 0x10B if args.machine == "i386" else 0x20B
    check(pe.magic == want_magic, "PE32%s image" % ("" if want_magic == 0x10B else "+"))
    check(pe.machine == MACHINES[args.machine], "machine %s" % args.machine)
    check(pe.subsystem == 2, "GUI subsystem")
    check(len(data) <= args.max_size, "size %d bytes, at most %d" % (len(data), args.max_size))
    debug = [n for n in pe.section_names if n.startswith(".debug")]
    check(not debug, "no debug sections%s" % (" (has %d)" % len(debug) if debug else ""))
    check(".gnu_debuglink" in pe.section_names, "names its debug information file")
    dlls = [d.lower() for d in pe.imports()]
    others = [d for d in dlls if d not in STATIC_DLLS]
    check(not others, "imports only known system DLLs at load time (%s)%s" % (
        ", ".join(sorted(dlls)), "; not: " + ", ".join(others) if others else ""))

    res = pe.resources()
    version = [v for (t, _, _), v in res.items() if t == RT_VERSION]
    check(len(version) == 1, "one version resource")
    fixed = version[0].index(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", version[0], fixed + 8)
    got = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    check(got == args.version, "file version %s (built with %s)" % (got, args.version))

    manifest = [v for (t, _, _), v in res.items() if t == RT_MANIFEST]
    check(len(manifest) == 1, "one manifest")
    text = manifest[0].decode("utf-8", "replace")
    for needle in ("Microsoft.Windows.Common-Controls", 'version="6.0.0.0"', 'level="asInvoker"',
                   ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>",
                   "http://schemas.microsoft.com/SMI/2016/WindowsSettings"):
        check(needle in text, "manifest has %s" % needle)

    check(any(t == RT_ICON_GROUP and n == 1 for (t, n, _) in res), "icon 1")
    block = [v for (t, n, _), v in res.items() if t == RT_STRING and n == 1]
    strings, at = [], 0
    while block and at < len(block[0]) and len(strings) < 16:
        length = struct.unpack_from("<H", block[0], at)[0]
        strings.append(block[0][at + 2:at + 2 + 2 * length].decode("utf-16-le"))
        at += 2 + 2 * length
    check(len(strings) > 1 and strings[1] == args.mutex, "string 1 is the mutex name %s" % args.mutex)

    skin = [(lang, v) for (t, n, lang), v in res.items() if t == "PNG" and n == "BACKGROUND"]
    check(len(skin) == 1, "one skin resource named BACKGROUND of type PNG")
    check(skin[0][0] == 2052, "skin in language 2052 (got %s)" % skin[0][0])
    check(skin[0][1][:8] == b"\x89PNG\r\n\x1a\n", "skin is a PNG image")
    pictures = sorted(n for (t, n, _) in res if t == "PNG" and n != "BACKGROUND")
    check(all(("MAIN_" + p) in pictures for p in ("CLOSE", "CLOSE_DOWN", "CLOSE_UP", "MINIMIZE")),
          "the forms' artwork (%d pictures)" % len(pictures))
    for scale in (125, 150, 200):
        names = ["BACKGROUND_%d" % scale] + ["MAIN_%s_%d" % (p, scale) for p in ("CLOSE", "MINIMIZE")]
        check(all(n in pictures for n in names), "the skin and artwork at %d %%" % scale)


if __name__ == "__main__":
    main()
