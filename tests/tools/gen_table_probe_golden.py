#!/usr/bin/python3
"""Writes tests/fixtures/table_probe/table_probe_golden.json: table identity
digests (SHA-256 of json.dumps([page_url, frame_url]) with Python's default
separators and ASCII escapes) and structural fingerprint texts (the canonical
json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=True)) with
their SHA-256, so the C++ texts and hashes are checked against Python's.

Run with Debian's /usr/bin/python3 from the project root."""
import hashlib
import json

URLS = [
    ["", ""],
    ["https://casino.example/mesa", "https://jogo.example/caf\u00e9?x=1"],
    ["https://casino.example/a\\b", "https://jogo.example/"],
    ["https://casino.example/\U0001F3B2\u007f\t", "https://jogo.example/\"q\"/</"],
]

FINGERPRINTS = [
    ["playtech", [{"locator": "chipsPanel.chip500", "enabled": True, "hit_test": True}]],
    [None, []],
    ["evolution", [{"locator": "evolution.bet.red", "enabled": False, "hit_test": True},
                   {"locator": "evolution.chip.5", "enabled": True, "hit_test": False}]],
]


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True, allow_nan=False)


def main():
    digests = []
    for page, frame in URLS:
        text = json.dumps([page, frame])
        digests.append({"page_url": page, "frame_url": frame, "text": text,
                        "sha256": hashlib.sha256(text.encode("utf-8")).hexdigest()})
    fingerprints = []
    for hint, entries in FINGERPRINTS:
        text = canonical({"evidence": entries, "provider_hint": hint or ""})
        fingerprints.append({"provider_hint": hint, "structural": entries, "text": text,
                             "sha256": hashlib.sha256(text.encode("utf-8")).hexdigest()})
    out = {"digests": digests, "fingerprints": fingerprints}
    with open("tests/fixtures/table_probe/table_probe_golden.json", "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
