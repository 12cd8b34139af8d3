#!/usr/bin/python3
"""Writes tests/fixtures/browserconfig/arm_pointer_golden.json: arm pointer
lines as json.dumps writes them (keys in order, separators "," and ":",
ASCII only), each followed by a line feed.

Run with Debian's /usr/bin/python3 from the project root."""
import json

CASES = [
    ("0123456789abcdef0123456789abcdef", "3f1c2a9e-8b7d-4c6e-9f0a-1b2c3d4e5f60", 1718000000.123456, 1718000030.123456),
    ("ffffffffffffffffffffffffffffffff", "00000000-0000-4000-8000-000000000000", 1718000000.0, 1718000300.0),
    ("", "a", 0.1, 1e16),
    ("5e55", "\u00e7-arm", 1.7e-05, 123456789012.5),
]


def main():
    rows = []
    for session_id, arm_id, armed_at, expires_at in CASES:
        pointer = {
            "enabled": True,
            "session_id": session_id,
            "arm_id": arm_id,
            "journal_filename": "real_bet_journal.sqlite3",
            "armed_at": armed_at,
            "expires_at": expires_at,
        }
        line = json.dumps(pointer, separators=(",", ":"), ensure_ascii=True) + "\n"
        rows.append({"session_id": session_id, "arm_id": arm_id, "armed_at": armed_at,
                     "expires_at": expires_at, "line": line})
    with open("tests/fixtures/browserconfig/arm_pointer_golden.json", "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
