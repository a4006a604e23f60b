"""What the cacheproxy tool's tests share: checks that are counted rather
than stopping the run, and the cache's keys, checksums and version maps."""
import struct
import zlib

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def key_of(rel):
    return "%08X" % zlib.crc32(rel.upper().encode())


def crc_of(data):
    return "%08X" % zlib.crc32(data)


def write_map(path, text, declared=None):
    """A version map: the declared length (the text's own unless given), then the zlib stream."""
    data = text.encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<i", len(data) if declared is None else declared) + zlib.compress(data))


def finish(what):
    """Ends the run: exit code 1 when a check failed."""
    if failures:
        print(f"{len(failures)} {what} checks failed")
        raise SystemExit(1)
    print(f"{what}: all checks passed")
