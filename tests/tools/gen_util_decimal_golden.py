#!/usr/bin/python3
"""Writes the golden cases of the util Decimal and time helpers.

Run with Debian's python3 from the repository root:
    /usr/bin/python3 tests/tools/gen_util_decimal_golden.py
It rewrites tests/fixtures/util/decimal_golden.jsonl and
tests/fixtures/util/timefmt_golden.jsonl (one JSON array per line). The output
is deterministic (fixed seeds). Expected results are what this Python prints,
with two deliberate differences of the C++ type, marked here:
  * only ASCII digits are read (Python also reads other Unicode digits);
  * values beyond a 38-digit coefficient or an exponent of +/-999999999 are
    refused with a range error ("!Range") instead of being held.
"""
import datetime
import decimal
import json
import os
import random
import struct
import sys
import time
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT_DIR = os.path.join(ROOT, "tests", "fixtures", "util")

ROUNDINGS = {
    "HALF_EVEN": decimal.ROUND_HALF_EVEN,
    "HALF_UP": decimal.ROUND_HALF_UP,
    "CEILING": decimal.ROUND_CEILING,
    "FLOOR": decimal.ROUND_FLOOR,
    "DOWN": decimal.ROUND_DOWN,
    "UP": decimal.ROUND_UP,
}

ERRORS = [
    # Order matters: DivisionByZero and Overflow are not InvalidOperation, but
    # DivisionUndefined is both InvalidOperation and ZeroDivisionError.
    (decimal.InvalidOperation, "!InvalidOperation"),
    (decimal.DivisionByZero, "!DivisionByZero"),
    (decimal.Overflow, "!Overflow"),
]


def beyond_range(d):
    if not isinstance(d, Decimal):
        return False
    if d.is_nan():
        return len(d.as_tuple().digits) > 38 and d.as_tuple().digits != (0,)
    if not d.is_finite():
        return False
    t = d.as_tuple()
    return len(t.digits) > 38 or abs(t.exponent) > 999999999


def outcome(fn, *args):
    try:
        r = fn(*args)
    except Exception as e:  # noqa: BLE001 - the kind of failure is the expected result
        for cls, name in ERRORS:
            if isinstance(e, cls):
                return name
        if isinstance(e, (ValueError, OverflowError)):
            return "!NotFinite"
        raise
    if isinstance(r, Decimal):
        return "!Range" if beyond_range(r) else str(r)
    return r


def has_non_ascii_digit(text):
    return any(ch.isdigit() and not ("0" <= ch <= "9") for ch in text)


# ---------------------------------------------------------------- operands

def rand_digits(rng, n):
    return str(rng.randint(10 ** (n - 1), 10 ** n - 1)) if n > 0 else "0"


def rand_decimal_text(rng, max_digits=38, exp_range=(-40, 40)):
    kind = rng.random()
    sign = "-" if rng.random() < 0.4 else ""
    if kind < 0.05:
        return sign + "0" + (("E%+d" % rng.randint(*exp_range)) if rng.random() < 0.5 else "")
    n = rng.choice([1, 1, 2, 3, 4, 5, 8, 12, 16, 20, 27, 28, 29, 30, 35, 38][: 16 if max_digits >= 38 else 12])
    n = min(n, max_digits)
    coeff = rand_digits(rng, n)
    if rng.random() < 0.15:  # runs of 9s and 5s make carries and ties
        coeff = rng.choice(["9", "5", "4", "1"]) * n
    if rng.random() < 0.2:
        coeff = coeff[: max(1, n - 3)] + "0" * min(3, n - 1)
    exp = rng.randint(*exp_range)
    return sign + coeff + "E%+d" % exp


def money_text(rng):
    whole = rng.choice([0, 1, 5, 10, 12, 99, 100, 333, 1000, 123456, 10 ** 12])
    cents = rng.randint(0, 999)
    places = rng.choice([0, 1, 2, 3, 4])
    frac = str(cents).zfill(3)[:places]
    sign = "-" if rng.random() < 0.2 else ""
    return sign + str(whole) + ("." + frac if places else "")


SPECIALS = ["NaN", "-NaN", "NaN123", "sNaN", "Infinity", "-Infinity"]

EDGE_OPERANDS = [
    "0", "-0", "0E-8", "0E+3", "0.00", "1", "-1", "1.0", "5.000", "1E+2", "0.1", "0.3", "2.675",
    "0.125", "3", "7", "9.999999999999999999999999999", "9999999999999999999999999999",
    "99999999999999999999999999999", "1E-7", "1E-6", "123456789012345678901234567890",
    "0.000001", "0.0000001", "1E+999999", "9.999E+999999", "1E-999999", "1E-1000026",
    "1E-1000020", "12345678901234567890123456789012345678", "0.5", "1.5", "2.5", "-2.5",
    "33.34", "333.33", "10.00", "25", "2.50", "100", "1E+26", "99999999999999999999999999.995",
]


def gen_decimal_cases():
    rng = random.Random(20240501)
    cases = []

    # Text forms: accepted, refused, and str() of what was read.
    parse_texts = [
        "0", "-0", "+0", "00012", "1.", ".5", "+.5", "-.5", ".", "", " ", "1.2.3", "1e5", "1E+05",
        "1e-5", "1E", "1e+", "e5", "E5", "1.5E+3", "1.50E+3", "-1.50e-3", "  7.25  ", "\t\n12\r\x0b\x0c",
        "\u00a01\u2003", "\u202f5\u3000", "\u200b1", "1 0", "1_000", "_1", "1__0", "1_.5", "1._5", "_ 1",
        " _1_ ", "1e1_0", "0x10", "1,5", "1,000", "inf", "Inf", "INF", "-inf", "+Infinity", "infinity",
        "infinit", "Infinityy", "nan", "NaN", "-NaN", "NaN12", "NaN0012", "nan_1", "sNaN", "-snan3",
        "sNaN0", "NaN" + "1" * 29, "NaNx", "qNaN", "1e999999", "1e-999999", "1E+999999999",
        "1E+1000000000", "1E-999999999", "1E-1000000000", "0E+1000000000", "0.000000", "0.0000001",
        "123456789.123456789", "1" * 38, "1" * 39, "0" * 50 + "1", "1" + "0" * 38, "0." + "0" * 40 + "1",
        "1.0000000000000000000000000000000000000", "1.00000000000000000000000000000000000000",
        "١٢", "1\u0662", "\uff11", "1\x00", "1e5x", "--1", "+-1", "- 1", "1-", "1e+-5", "Infinity1",
        "-sNaN", "sNaN" + "9" * 38, "2.50", "R$ 5", "5,00", "12.35", "1E+1", "0.1",
    ]
    for _ in range(250):
        parse_texts.append(rand_decimal_text(rng).replace("E", rng.choice(["E", "e"])))
    for _ in range(80):
        parse_texts.append(money_text(rng))
    for text in parse_texts:
        if has_non_ascii_digit(text):
            expected = "!InvalidOperation"
        else:
            expected = outcome(Decimal, text)
        cases.append(["parse", text, expected])

    # from_double: Decimal(repr(x)). Doubles are given by their bits.
    doubles = [0.0, -0.0, 0.1, 0.2, 0.3, 1.0, 100.0, 2.675, 1e15, 9.999999999999998e15, 1e16, 1.5e16,
               1e-4, 1e-5, 1.5e-5, 0.00012, 123456789.125, 5e-324, 2.2250738585072014e-308,
               1.7976931348623157e308, float("inf"), float("-inf"), float("nan"), 12.35, 0.07,
               1e22, 1e23, 33.34, -12.5, 4.35, 1234567.0, 0.5, 9007199254740993.0]
    for _ in range(300):
        k = rng.random()
        if k < 0.4:
            x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        elif k < 0.7:
            x = round(rng.uniform(-1e4, 1e4), rng.randint(0, 4))
        else:
            x = rng.uniform(0.5, 1.5) * 10.0 ** rng.randint(-8, 20)
        doubles.append(x)
    for x in doubles:
        bits = "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]
        if x != x:
            bits = "7ff8000000000000"
        cases.append(["from_double", bits, outcome(lambda v: Decimal(repr(v)), x)])

    # Arithmetic.
    def operand(r):
        k = r.random()
        if k < 0.12:
            return r.choice(EDGE_OPERANDS)
        if k < 0.16:
            return r.choice(SPECIALS)
        if k < 0.4:
            return money_text(r)
        if k < 0.5:
            return rand_decimal_text(r, exp_range=(-999999 - 20, 999999 + 5))
        return rand_decimal_text(r, max_digits=30)

    binary = {
        "add": lambda a, b: a + b,
        "sub": lambda a, b: a - b,
        "mul": lambda a, b: a * b,
        "div": lambda a, b: a / b,
    }
    for op, fn in binary.items():
        pairs = [(a, b) for a in ["0", "-0", "1", "-1", "5.000", "2.50", "1E+2", "NaN", "Infinity", "-Infinity"]
                 for b in ["0", "-0", "0.00", "3", "-7", "1E+2", "0.1", "sNaN", "Infinity"]]
        pairs += [(operand(rng), operand(rng)) for _ in range(500)]
        if op == "div":
            # Quotients with 28 digits, exact quotients with their ideal exponent.
            pairs += [("1", "3"), ("2", "3"), ("-2", "3"), ("1", "7"), ("100", "7"), ("10", "4"),
                      ("1.00", "4"), ("1", "0.25"), ("12.00", "3"), ("1E+2", "5"), ("0.00", "5"),
                      ("1", "8"), ("1" * 38, "3"), ("1" * 38, "1" * 37), ("5", "2E+10"),
                      ("9" * 28, "9" * 27 + "8"), ("1E-999999", "1E+30"), ("1E+999999", "1E-2")]
            pairs += [(money_text(rng), money_text(rng)) for _ in range(150)]
        if op == "add":
            pairs += [("1E+30", "1E-30"), ("1" * 28, "0.5"), ("1" * 28, "0.50000000001"),
                      ("2" * 27 + "5", "0.5"), ("9" * 28, "1"), ("1E+50", "-1E-50"), ("0E-50", "1"),
                      ("0E+5", "1.5"), ("-0", "0"), ("1", "-1"), ("1.0", "-1.00"), ("9.999E+999999", "1E+999996")]
        if op == "mul":
            # Results below Emin round at Etiny.
            pairs += [("123456789", "1E-1000030"), ("5", "1E-1000027"), ("15", "1E-1000027"),
                      ("25", "1E-1000027"), ("-5", "1E-1000027"), ("9.99", "1E-1000024"),
                      ("1" * 28, "1E-1000030"), ("3", "3E+999998"), ("1E+999999", "9.9")]
        for a, b in pairs:
            da, db = Decimal(a), Decimal(b)
            cases.append([op, a, b, outcome(fn, da, db)])

    for a in EDGE_OPERANDS + SPECIALS + [operand(rng) for _ in range(250)]:
        cases.append(["neg", a, outcome(lambda v: -v, Decimal(a))])
        cases.append(["abs", a, outcome(abs, Decimal(a))])

    # quantize in every rounding mode.
    quantize_pairs = [("2.675", "0.01"), ("0.125", "0.01"), ("-0.125", "0.01"), ("333.33", "0.01"),
                      ("33.333", "0.01"), ("-33.333", "0.01"), ("1E+26", "0.01"),
                      ("99999999999999999999999999.99", "0.01"), ("9999999999999999999999999999", "1"),
                      ("9999999999999999999999999999.5", "1"), ("0.5", "1"), ("1.5", "1"), ("2.5", "1"),
                      ("-2.5", "1"), ("-0", "0.01"), ("0E+5", "0.01"), ("1E+2", "0.01"), ("7", "0.01"),
                      ("12.5", "0.01"), ("1E+1", "0.01"), ("0.001", "1E+2"), ("123456", "1E+3"),
                      ("NaN", "0.01"), ("Infinity", "0.01"), ("1", "Infinity"), ("Infinity", "-Infinity"),
                      ("1", "1E+999999"), ("1", "1E+1000000"), ("1", "1E-1000026"), ("1", "1E-1000027"),
                      ("sNaN", "1"), ("5.000", "0.1"), ("4.35", "0.1"), ("0.0001", "0.01"), ("-0.0001", "0.01")]
    for _ in range(250):
        a = operand(rng) if rng.random() < 0.5 else money_text(rng)
        e = rng.choice(["1", "0.1", "0.01", "0.001", "1E+1", "1E+2", "1E-5", "1E-10", "1E-27", "1E-28"])
        quantize_pairs.append((a, e))
    for a, e in quantize_pairs:
        for name, mode in ROUNDINGS.items():
            cases.append(["quantize", a, e, name,
                          outcome(lambda x, y, m=mode: x.quantize(y, rounding=m), Decimal(a), Decimal(e))])

    # Comparison by value.
    compare_pairs = [("1.0", "1"), ("-0", "0"), ("0E+5", "0.000"), ("1E+2", "100.00"), ("2.5", "2.50"),
                     ("-1", "-2"), ("-Infinity", "-1E+999999"), ("Infinity", "Infinity"), ("NaN", "1"),
                     ("1", "NaN"), ("NaN", "NaN"), ("sNaN", "1"), ("0.1", "0.10000000000000000000000000000001"),
                     ("9.99", "10"), ("-9.99", "-10")]
    compare_pairs += [(operand(rng), operand(rng)) for _ in range(200)]
    compare_pairs += [(x, x + "0" if "." in x else x + ".0") for x in [money_text(rng) for _ in range(20)]]

    def cmp(a, b):
        return -1 if a < b else (1 if a > b else 0)

    def eq(a, b):
        return bool(a == b)

    for a, b in compare_pairs:
        cases.append(["compare", a, b, outcome(cmp, Decimal(a), Decimal(b))])
        cases.append(["eq", a, b, outcome(eq, Decimal(a), Decimal(b))])

    # Conversions.
    conv = EDGE_OPERANDS + SPECIALS + ["-0.9", "0.9", "9223372036854775807", "9223372036854775808",
                                       "-9223372036854775808", "-9223372036854775809", "9.223372036854775807E+18",
                                       "1E+19", "1E-400", "2.4703282292062328E-324", "2.4703282292062327E-324",
                                       "1.7976931348623158E+308", "1.797693134862315807937289714053E+308",
                                       "1E+309", "-1E-400", "5E-324", "0.1000000000000000055511151231257827",
                                       "12345678901234567890.5", "7.000", "7.001", "1E+2", "1.23E+1"]
    conv += [operand(rng) for _ in range(150)]
    for a in conv:
        d = Decimal(a)

        def to_int(v):
            i = int(v)
            return i if -2 ** 63 <= i < 2 ** 63 else "!Range"

        cases.append(["to_double", a, outcome(lambda v: repr(float(v)), d)])
        cases.append(["to_int", a, outcome(to_int, d)])
        cases.append(["is_integral", a, bool(d.is_finite() and d == d.to_integral_value())])
        def fixed(v, places):
            if not v.is_finite():
                return "!NotFinite"
            text = format(v, ".%df" % places)
            return "!Range" if len(text.lstrip("-")) > 10000 else text

        for places in (0, 2, 3):
            cases.append(["to_fixed", a, places, outcome(fixed, d, places)])
    return cases


# ---------------------------------------------------------------- time

def gen_time_cases():
    rng = random.Random(20240502)
    cases = []
    moments = [
        datetime.datetime(2024, 5, 1, 21, 3, 4, 123456),
        datetime.datetime(2024, 5, 1, 21, 3, 4),
        datetime.datetime(2024, 5, 1, 22, 10, 0, 1),
        datetime.datetime(1, 1, 1, 0, 0, 0),
        datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
        datetime.datetime(2000, 2, 29, 0, 0, 0, 500000),
        datetime.datetime(1970, 1, 1),
    ]
    for _ in range(200):
        moments.append(datetime.datetime(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28),
                                         rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                                         rng.choice([0, 0, rng.randint(0, 999999), rng.randint(0, 999) * 1000])))
    offsets = [None, 0, 3600, -3 * 3600, 5 * 3600 + 30 * 60, -(9 * 3600 + 30 * 60), 45, -1, 86399, -86399]
    patterns = ["%Y-%m-%d %H:%M:%S", "%Y%m%d_%H%M%S", "%Y%m%d_%H%M%S_%f", "%Y-%m-%d", "%H:%M:%S", "%H:%M",
                "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S.%fZ", "%d/%m/%Y %%"]
    for m in moments:
        off = rng.choice(offsets)
        if off is not None:
            us = rng.choice([0, 0, 0, 123456]) if abs(off) not in (0, 3600) else 0
            tz = datetime.timezone(datetime.timedelta(seconds=off, microseconds=us if off >= 0 else -us))
            m = m.replace(tzinfo=tz)
        fields = [m.year, m.month, m.day, m.hour, m.minute, m.second, m.microsecond,
                  None if m.tzinfo is None else m.utcoffset() // datetime.timedelta(microseconds=1)]
        cases.append(["isoformat", fields, m.isoformat()])
        for p in patterns:
            if m.year >= 1000 or "%Y" not in p:
                cases.append(["strftime", fields, p, m.strftime(p)])
        cases.append(["date_isoformat", fields[:3], m.date().isoformat()])

    iso_texts = [
        "2024-05-01", "2024-05-01T21:03:04", "2024-05-01 21:03:04", "2024-05-01x21:03:04",
        "2024-05-01T21", "2024-05-01T21:03", "2024-05-01T21:03:04.123", "2024-05-01T21:03:04.123456",
        "2024-05-01T21:03:04.1", "2024-05-01T21:03:04.12", "2024-05-01T21:03:04.1234",
        "2024-05-01T21:03:04.1234567", "2024-05-01T21:03:04,123456", "2024-05-01T21:03:04Z",
        "2024-05-01T21:03:04z", "2024-05-01T21:03:04+00:00", "2024-05-01T21:03:04-03:00",
        "2024-05-01T21:03:04+05:30:15", "2024-05-01T21:03:04+05:30:15.123456", "2024-05-01T21:03:04+0530",
        "2024-05-01T21:03:04+05", "2024-05-01T21:03:04.5+01:00", "2024-05-01T21:03:04 +01:00",
        "2024-05-01T210304", "20240501", "20240501T210304", "2024-W18-3", "2024-W18", "2024W183",
        "2024-05-01T24:00:00", "2024-05-01T23:60:00", "2024-05-01T23:59:60", "2024-02-30",
        "2023-02-29", "2024-02-29", "2024-13-01", "2024-00-10", "0000-01-01", "0001-01-01",
        "9999-12-31T23:59:59.999999", "2024-5-1", "2024-05-1", "24-05-01", "2024-05-01T", "2024-05-01T1",
        "2024-05-01T21:3", "2024-05-01T21:03:4", " 2024-05-01", "2024-05-01 ", "", "2024-05-01T21:03:04+24:00",
        "2024-05-01T21:03:04+23:59", "2024-05-01T21:03:04-23:59:59.999999", "2024-05-01T21:03:04.000000",
        "2024-05-01T21:03:04.000", "2024-05-01T21:03:04Z+01:00", "2024-05-01\u00e921:03:04",
        "2024-05-01T21:03:04.123Z", "2024-05-01T21:03+01:00", "2024-05-01T21+01:00", "2024-05-01T21:03:04.",
        "2024-05-01T21:03:04-00:00", "2024-05-01T21:03:04+00:00:00.000001", "2024-05-01T0000",
        "2024-05-01T21:03:04.12345678", "2024-05-01T21:03:04.123456789", "2024-05-01T21:03:04.+01:00",
        "2024-05-01T21:03:04+1:00", "2024-05-01T21:03:04+01:0", "2024-05-01T21:03:04+01:00:0",
        "2024-05-01T21:03:04+01:00:00.1", "2024-05-01 21:03:04.123456+01:00",
        "2024-05-01T12:30:45.123456-0330", "2024-05-01T12:30:45Z ", "2024-05-01T21:03:04.12Z",
    ]
    iso_texts += [
        "2024-05-01T21:03:04x+01:00", "2024-05-01T21:03:04+05:75", "2024-05-01T21:03:04.123+01",
        "2024-W01-1T10", "2020-W01-0000", "2024W0112", "2024-05-01T12:30:45.1234567+01:00",
        "2024-05-01T21:03:04.12a", "2024-05-01T2103", "2024-05-01T21:0304", "2024-05-01T2103:04",
        "2024-05-01T21030412", "2024-05-01T21:03:04:05", "2020-W53-7", "2021-W53", "2026-W53-1",
        "9999-W52-5", "9999-W52-6", "0001-W01-1", "0000-W52-7", "0000-W01-1", "2024-W00-1",
        "2024-W18-8", "2024-W18-0", "2024-W1", "2024-W18-", "2024-W183", "2024W18-3", "2024-0501",
        "202405-01", "2024-05-01T21:03:04+01:00\x00", "2024-05-01T21:03:04.123456-00:00:00.5",
        "2024-05-01\u2603T", "2024-05-01\U0001f600" + "21:03", "2024-05-01T21:03:04-",
        "2024-05-01T21:03:04+", "2024-05-01T21:03:04+1", "2024-05-01T21:03:04+123",
        "2024-05-01T21:03:04+12345", "2024-05-01T21:03:04+123456", "2024-05-01T21:03:04+123456.5",
        "2024-05-01T21:03:04ZZ", "2024-05-01TZ", "2024-05-01T-01:00", "2024-05-01 21:03:04,5Z",
    ]
    iso_texts = [t.encode().decode("unicode_escape") if "\\" in t else t for t in iso_texts]
    for m in moments[:60]:
        iso_texts.append(m.isoformat())
        iso_texts.append(m.isoformat(sep=" ", timespec="milliseconds"))
    for text in iso_texts:
        try:
            d = datetime.datetime.fromisoformat(text)
            r = [d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond,
                 None if d.tzinfo is None else d.utcoffset() // datetime.timedelta(microseconds=1)]
        except ValueError:
            r = "!ValueError"
        cases.append(["fromisoformat", text, r])

    date_texts = ["2024-05-01", "20240501", "2024-W18-3", "2024W183", "2024-W18", "2024W18", "20240501xx",
                  "2024-05-01T00", "2024-5-01", "2024-02-30", "0001-01-01", "9999-12-31", "2024-05-0",
                  "2024050", "2024-0501", "", "2024-W53-1", "2020-W53-1", "2024-05-01 ", " 2024-05-01"]
    for text in date_texts:
        try:
            d = datetime.date.fromisoformat(text)
            r = [d.year, d.month, d.day]
        except ValueError:
            r = "!ValueError"
        cases.append(["date_fromisoformat", text, r])

    # Day arithmetic: date + days and weekday.
    for _ in range(150):
        d = datetime.date(rng.randint(1, 9998), rng.randint(1, 12), rng.randint(1, 28))
        n = rng.choice([-31, -1, 0, 1, 31, 365, rng.randint(-100000, 100000)])
        try:
            r = d + datetime.timedelta(days=n)
            r = [r.year, r.month, r.day]
        except OverflowError:
            r = "!Overflow"
        cases.append(["add_days", [d.year, d.month, d.day], n, d.weekday(), r])

    # UTC stamps from a float epoch: datetime.fromtimestamp(t, timezone.utc).isoformat().
    stamps = [0.0, 1714597384.123456, 1714597384.0, 1714597384.5, 1714597384.0000005, 1714597384.0000015,
              1714597384.9999996, -1.5, 1e9 + 0.25, 253402300799.0]
    stamps += [rng.uniform(0, 4e9) for _ in range(120)]
    for t in stamps:
        cases.append(["utc_from_timestamp", repr(t),
                      datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat()])
    return cases


def write(name, cases):
    os.makedirs(OUT_DIR, exist_ok=True)
    path = os.path.join(OUT_DIR, name)
    with open(path, "w", encoding="utf-8") as f:
        for c in cases:
            f.write(json.dumps(c, ensure_ascii=True) + "\n")
    print("%s: %d cases, %d bytes" % (path, len(cases), os.path.getsize(path)))


def main():
    decimal.setcontext(decimal.Context())  # the default context: 28 digits, ROUND_HALF_EVEN
    assert decimal.getcontext().prec == 28 and decimal.getcontext().Emax == 999999
    time.tzset()
    write("decimal_golden.jsonl", gen_decimal_cases())
    write("timefmt_golden.jsonl", gen_time_cases())
    return 0


if __name__ == "__main__":
    sys.exit(main())
