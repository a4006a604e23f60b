#!/usr/bin/env python3
"""signed_fixtures.py SIGN_MANIFEST EXECUTABLE_NAME OUT_HEADER: makes two fresh P-256 key
pairs (the publisher's and another), a manifest, and its signatures by both,
and writes them as a C++ header for the updater's tests. The keys live only
in the build tree."""
import hashlib
import os
import subprocess
import sys
import tempfile
import runpy

sign_path, exe_name, out = sys.argv[1], sys.argv[2], sys.argv[3]
signature_line = runpy.run_path(sign_path)["signature_line"]

NEW_EXE = b"new launcher build version=1.0.0.2"
MAP = b"signed map"


def md5(data):
    return hashlib.md5(data).hexdigest().upper()


MANIFEST = (
    '<?xml version="1.0" encoding="utf-8"?>\r\n<update>\r\n'
    f'  <file name="filesversion.dat" path=".\\" hash="{md5(MAP)}"/>\r\n'
    f'  <file name="{exe_name}" path="..\\" hash="{md5(NEW_EXE)}"/>\r\n'
    '</update>\r\n').encode()


def key_pair(folder, name):
    key = os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-out", key], check=True, capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return key, der[-64:].hex()


def c_string(data):
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


with tempfile.TemporaryDirectory() as folder:
    publisher, publisher_point = key_pair(folder, "publisher")
    other, _ = key_pair(folder, "other")
    manifest = os.path.join(folder, "update_new.xml")
    with open(manifest, "wb") as f:
        f.write(MANIFEST)
    by_publisher = signature_line(publisher, manifest)
    by_other = signature_line(other, manifest)

with open(out + ".tmp", "w") as f:
    f.write(f"""// Made by the build; do not edit.
#pragma once
#include <string>
namespace signed_fixtures {{
inline const std::string kPublisherPoint = "{publisher_point}";
inline const std::string kManifest = std::string({c_string(MANIFEST)}, {len(MANIFEST)});
inline const std::string kNewExe = std::string({c_string(NEW_EXE)}, {len(NEW_EXE)});
inline const std::string kMap = std::string({c_string(MAP)}, {len(MAP)});
inline const std::string kByPublisher = "{by_publisher}\\n";
inline const std::string kByOther = "{by_other}\\n";
}}  // namespace signed_fixtures
""")
os.replace(out + ".tmp", out)
