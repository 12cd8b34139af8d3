#!/usr/bin/env python3
"""Writes tests/fixtures/canary/canary_golden.json: how Python 3.11's standard
library reads and writes the values of the canary records (float(), int(),
datetime.fromisoformat, pathlib, json.dumps and hashlib), so that the C++
readers are checked against the language whose files the operator's tooling
writes. Run by hand; the output is committed.

Each case is [input, expected]; inputs are JSON texts (NaN allowed) so that
integers, floats, booleans and texts stay apart.
"""
import hashlib
import json
import math
import pathlib
from datetime import datetime, timezone

OUT = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "canary" / "canary_golden.json"

VALUES = [
    "null", "true", "false", "0", "0.0", "7", "-3", "3.9", "-3.9", "7.0", "2.5", "1e3", "NaN", "Infinity",
    "-Infinity", "[]", "[1]", "{}", '{"a": 1}', '""', '"abc"', '"5"', '" 12 "', '"12.0"', '"12.9"', '"+12"',
    '"-0"', '"007"', '"+-5"', '"5.0"', '"1_000"', '"0x10"', '"1e3"', '"2,50"', '"2.50"', '" -1E3 "', '"nan"',
    '"inf"', '"-Infinity"', '"+"', '"-"', '"  "', '"1__0"', '"_1"', '"true"', '"\\u0663"', '"12\\n"',
    "9007199254740993", "9223372036854775807", "-9223372036854775808", '"9223372036854775807"',
    '"9223372036854775808"', '"-9223372036854775808"', '"-9223372036854775809"',
]


def float_or_zero(v):
    try:
        x = float(v)
    except (TypeError, ValueError, OverflowError):
        return 0.0
    return x if math.isfinite(x) else 0.0


def guard_int(v):
    if not v:
        return 0
    try:
        return int(v)
    except (TypeError, ValueError, OverflowError):
        return 0


def float_or_none(v):
    if isinstance(v, bool):
        return None
    if isinstance(v, (int, float)):
        try:
            x = float(v)
        except OverflowError:
            return None
    elif isinstance(v, str):
        try:
            x = float(v.strip())
        except ValueError:
            return None
    else:
        return None
    return x if math.isfinite(x) else None


def strict_int(v):
    if isinstance(v, bool):
        return None
    if isinstance(v, float):
        return int(v) if math.isfinite(v) and v.is_integer() else None
    if isinstance(v, str):
        t = v.strip()
        if t in ("", "+", "-"):
            return None
        body = t[1:] if t[0] in "+-" else t
        if not body or any(c not in "0123456789" for c in body):
            return None
        return int(t)
    if isinstance(v, int):
        return v
    return None


def in_int64(n):
    return n is None or -(2**63) <= n < 2**63


def parse_utc(v):
    text = str(v or "")
    try:
        dt = datetime.fromisoformat(text)
    except ValueError:
        return None
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=timezone.utc)
    try:
        return dt.astimezone(timezone.utc).isoformat()
    except OverflowError:
        return None


DATES = [
    "2030-01-01", "20300101", "2030-01-01T00:00:00", "2030-01-01T00:00:00Z", "2030-01-01T03:00:00+03:00",
    "2030-01-01 00:00", "2030-01-01T00", "2030-01-01T0000", "2030-01-01T00:00:00.5", "2030-01-01T00:00:00,123456",
    "2030-01-01T00:00:00.1234567", "2030-W01-1", "2030W011", "2030-W01-1T10:00-0130", "2030-01", "2030-001",
    " 2030-01-01", "2030-01-01 ", "2030-02-30", "2030-01-01T24:00", "2030-01-01T12:00:00+24:00",
    "2030-01-01T12:00:00-05:30:15", "0001-01-01T00:30:00+01:00", "word", "", "2030-01-01T10:30.5",
]
DATE_VALUES = [json.dumps(d) for d in DATES] + ["20300101", "20300101.0", "true", "null", "0"]

PATHS = ["", ".", "./", "a", "a/", "a//b", "./a/./b/", "/a/b", "//a", "///a", "a/../b", "../x", "logs/x_1",
         "a/.", "/", "//", "///"]

PAYLOADS = [
    {},
    {"a": [1.0, 1e-05, 1e16, float("nan")], "b": 1, "c": "é"},
    {"z": {"y": 2, "x": [True, False, None]}, "a": "\"\\\n\r\t\b\f\x01\x7f", "m": "😀", "n": -0.0},
    {"one_shot_nonce": "n-1", "max_amount": 0.5, "allowed_table_id": 3, "big": 12345678901234567890,
     "inf": float("inf"), "ninf": float("-inf"), "f": 0.1 + 0.2, "g": 1e-4, "h": 123456789012345.0},
]


def main():
    values = []
    for text in VALUES:
        v = json.loads(text)
        gi = guard_int(v)
        si = strict_int(v)
        values.append({
            "input": text,
            "float_or_zero": float_or_zero(v),
            "guard_int": gi if in_int64(gi) else "overflow",
            "float_or_none": float_or_none(v),
            "strict_int": si if in_int64(si) else None,
        })
    dates = [[text, parse_utc(json.loads(text))] for text in DATE_VALUES]
    paths = [[p, str(pathlib.PurePosixPath(p))] for p in PATHS]
    fingerprints = []
    for p in PAYLOADS:
        text = json.dumps(p, sort_keys=True, ensure_ascii=False)
        fingerprints.append([json.dumps(p), hashlib.sha256(text.encode("utf-8")).hexdigest()])
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps({"values": values, "dates": dates, "paths": paths, "fingerprints": fingerprints},
                              indent=1, ensure_ascii=True) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
