#!/usr/bin/python3
"""Writes the golden "request.json" of the installer hand-over.

Run with Debian's python3 from the repository root:
    /usr/bin/python3 tests/tools/gen_update_request_golden.py
The output under tests/fixtures/update/ is committed; the test reads it and
needs no Python. The request is json.dumps with its defaults (one line,
", " and ": ", ensure_ascii), UTF-8 without a byte-order mark and without a
line end, with the members in the hand-over's order.
"""
import json
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "update")

request = {
    "current_exe": "/opt/Kvaro Zé/kvaro",
    "setup_path": "/tmp/kvaro-update-ab\u00e7/Kvaro-Setup-4.9.9 \U0001F600.zip",
    "version": "4.9.9",
    "size": 123456789012,
    "sha256": "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789".lower(),
    "process_id": 4242,
    "parent_process_id": 1,
}

os.makedirs(OUT, exist_ok=True)
with open(os.path.join(OUT, "request.json"), "wb") as f:
    f.write(json.dumps(request).encode("utf-8"))
