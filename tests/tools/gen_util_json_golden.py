#!/usr/bin/python3
"""Writes the golden files of the Python-compatible JSON, number and text helpers.

Run with Debian's python3 from the repository root:
    /usr/bin/python3 tests/tools/gen_util_json_golden.py
The output under tests/fixtures/util/ is committed; the tests read it and need
no Python. The random cases come from a fixed seed, so a rerun on the same
Python version writes the same files.

Doubles are written as 16 hexadecimal digits of their IEEE bits. JSON values
are written in a tagged form so that every float (NaN and infinities included)
and every key order survives: a float is {"$f": "<bits>"}, an object is
{"$o": [[key, value], ...]}, everything else is itself.
"""
import hashlib
import json
import math
import os
import random
import struct
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "util")
rng = random.Random(20240611)


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def hexf(x):
    return "%016x" % bits(x)


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def next_up(x):
    return math.nextafter(x, math.inf)


def next_down(x):
    return math.nextafter(x, -math.inf)


def write_lines(name, lines):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for line in lines:
            f.write(line)
            f.write("\n")
    print("%-22s %6d lines %8d bytes" % (name, len(lines), os.path.getsize(path)))


def jline(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


# ------------------------------------------------------------------ floats

def random_double():
    """A double drawn from a mix of shapes that exercise the text layouts."""
    kind = rng.randrange(12)
    sign = -1.0 if rng.random() < 0.3 else 1.0
    if kind == 0:  # any bit pattern (finite)
        while True:
            x = from_bits(rng.getrandbits(64))
            if math.isfinite(x):
                return x
    if kind == 1:  # subnormal
        return from_bits(rng.getrandbits(52) | (rng.getrandbits(1) << 63))
    if kind == 2:  # around the fixed/scientific switch at 1e16 and 1e-4
        base = rng.choice([1e16, 1e-4, 1e15, 1e-5, 9999999999999998.0, 0.0001])
        x = base
        for _ in range(rng.randrange(4)):
            x = next_up(x) if rng.random() < 0.5 else next_down(x)
        return sign * x
    if kind == 3:  # short decimals
        return sign * rng.randrange(1, 10**rng.randrange(1, 8)) / 10**rng.randrange(0, 8)
    if kind == 4:  # whole numbers, some beyond 2^53
        return sign * float(rng.randrange(0, 10**rng.randrange(1, 22)))
    if kind == 5:  # powers of ten and two
        return sign * (10.0 ** rng.randrange(-320, 309) if rng.random() < 0.5 else 2.0 ** rng.randrange(-1074, 1024))
    if kind == 6:  # halves and eighths: exact binary ties
        return sign * (rng.randrange(0, 100000) + rng.choice([0.5, 0.125, 0.375, 0.625, 0.875, 0.25]))
    if kind == 7:  # cent amounts with a trailing 5 (2.675 and friends)
        return sign * (rng.randrange(0, 10**6) * 1000 + rng.randrange(0, 1000) * 10 + 5) / 1000.0
    if kind == 8:  # wide exponent, random mantissa
        return sign * rng.random() * 10.0 ** rng.randrange(-30, 30)
    if kind == 9:  # extremes
        return sign * rng.choice([sys.float_info.max, sys.float_info.min, 5e-324, 1.7976931348623157e308, 2.2250738585072009e-308])
    if kind == 10:  # money-sized values
        return sign * round(rng.uniform(0, 100000), rng.randrange(0, 4))
    return sign * rng.uniform(0, 1)


FIXED_FLOATS = [
    0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 1 / 3, 2.675, 100.0, 32768.0, 0.0001, 0.00001, 1e-05, 1.5e-05,
    1e15, 1e16, 1e17, 1e22, 1e23, 123456789012345678.0, 9007199254740993.0, 9999999999999998.0,
    1.7976931348623157e308, 5e-324, 2.2250738585072014e-308, 1e-323, 0.5, 1.5, 2.5, 1e300, 1.5e300,
    math.inf, -math.inf, math.nan, 100.5, 200.0, 30.25, 650.0, 12.5, 1234.5, 999.995, 0.125, 0.375,
]


def gen_float_repr():
    xs = list(FIXED_FLOATS)
    for e in range(-6, 19):
        p = 10.0 ** e
        xs += [p, next_up(p), next_down(p), -p]
    xs += [random_double() for _ in range(1500)]
    return ["%s %s" % (hexf(x), repr(x)) for x in xs]


def gen_round():
    lines = []

    def add(x, n):
        try:
            r = round(x, n)
            lines.append("%s %d %s" % (hexf(x), n, hexf(r)))
        except OverflowError:
            lines.append("%s %d overflow" % (hexf(x), n))

    def add_int(x):
        try:
            r = round(x)
            out = str(r) if -2**63 <= r < 2**63 else "overflow"
        except (OverflowError, ValueError):
            out = "domain"
        lines.append("%s - %s" % (hexf(x), out))

    fixed = [(2.675, 2), (0.125, 2), (0.375, 2), (2.5, 0), (3.5, 0), (-2.5, 0), (25.0, -1), (15.0, -1), (35.0, -1),
             (25.4, -1), (-25.0, -1), (250.0, -2), (5.0, -1), (5.000000000000001, -1), (0.5, -1), (0.4, 0),
             (1.7976931348623157e308, -308), (1.7976931348623157e308, -307), (9.5e307, -308), (5e-324, 323),
             (1e-323, 323), (1e-323, 322), (-0.0, 2), (0.0, -3), (math.inf, 2), (-math.inf, -2), (math.nan, 1),
             (123.456, 324), (123.456, 323), (123.456, -308), (-123.456, -309), (5e307, -308), (1e300, -300),
             (4.5e15, -15), (5e15, -16), (1.5, 400), (-7.5, -400), (2.5e20, -20), (3.5e20, -20)]
    for x, n in fixed:
        add(x, n)
    for _ in range(900):
        x = random_double()
        n = rng.choice([rng.randrange(-3, 6), rng.randrange(-25, 25), rng.randrange(-320, 330)])
        add(x, n)
    for _ in range(200):  # ties at negative digits: k * 10^j + 5 * 10^(j-1)
        j = rng.randrange(1, 15)
        x = float(rng.randrange(0, 1000) * 10**j + 5 * 10**(j - 1)) * rng.choice([1, -1])
        add(x, -j)
    for x in [0.5, 1.5, 2.5, -0.5, -1.5, 0.49999999999999994, 4503599627370497.0, 9.2233720368547748e18,
              9.2233720368547758e18, -9.2233720368547758e18, math.inf, math.nan, -math.inf, 1e300]:
        add_int(x)
    for _ in range(300):
        add_int(rng.choice([random_double() % 1e6, rng.randrange(-10**6, 10**6) + 0.5, rng.uniform(-1e18, 1e18)]))
    return lines


def gen_floordiv():
    lines = []
    specials = [0.0, -0.0, 1.0, -1.0, 3.0, -3.0, 0.1, math.inf, -math.inf, math.nan, 1e308, 5e-324]
    pairs = [(a, b) for a in specials for b in specials]
    pairs += [(random_double(), random_double()) for _ in range(200)]
    pairs += [(float(rng.randrange(-100, 100)) / 4, float(rng.choice([-7, -3, -2, -0.5, 0.5, 2, 3, 7]))) for _ in range(150)]
    for a, b in pairs:
        if b == 0.0:
            lines.append("f %s %s zero" % (hexf(a), hexf(b)))
        else:
            lines.append("f %s %s %s %s" % (hexf(a), hexf(b), hexf(a // b), hexf(a % b)))
    lo, hi = -2**63, 2**63 - 1
    ints = [0, 1, -1, 2, -2, 7, -7, lo, hi, lo + 1, hi - 1]
    ipairs = [(a, b) for a in ints for b in ints]
    ipairs += [(rng.randrange(-1000, 1000), rng.randrange(-50, 50)) for _ in range(250)]
    ipairs += [(rng.randrange(lo, hi), rng.randrange(lo, hi) >> rng.randrange(0, 63)) for _ in range(150)]
    for a, b in ipairs:
        if b == 0:
            lines.append("i %d %d zero" % (a, b))
        else:
            q = a // b
            lines.append("i %d %d %s %d" % (a, b, str(q) if lo <= q <= hi else "overflow", a % b))
    return lines


# ------------------------------------------------------------------ float() / int()

UNICODE_DIGITS = ["\u0663", "\u096a", "\uff15", "\u0e59", "\U0001d7d0", "\u09e7"]
UNICODE_SPACES = ["\u00a0", "\u2003", "\u3000", "\x85", "\u2028", "\u205f"]
# Every character Python's str.isspace() accepts, and a few it does not.
SPACE_PROBES = [chr(c) for c in range(0x3001) if chr(c).isspace()] + ["\u200b", "\u180e", "\ufeff", "\x1c"]


def with_underscores(s):
    out = []
    for ch in s:
        out.append(ch)
        if ch.isdigit() and rng.random() < 0.3:
            out.append("_" * rng.choice([1, 1, 1, 2]))
    return "".join(out)


def random_number_text():
    kind = rng.randrange(6)
    if kind == 0:
        s = repr(random_double())
    elif kind == 1:
        s = str(rng.randrange(-10**rng.randrange(1, 21), 10**rng.randrange(1, 21)))
    elif kind == 2:
        alphabet = "0123456789_.eE+- \tinfatyINFx"
        s = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 9)))
    elif kind == 3:
        s = "%d.%de%s%d" % (rng.randrange(0, 1000), rng.randrange(0, 1000), rng.choice(["", "+", "-"]), rng.randrange(0, 400))
    elif kind == 4:
        s = rng.choice(["inf", "infinity", "nan", "Inf", "NaN", "INFINITY", "iNf", "nAn", "infinit", "infinityy"])
        s = rng.choice(["", "+", "-"]) + s
    else:
        s = "".join(rng.choice(UNICODE_DIGITS + list("0123456789")) for _ in range(rng.randrange(1, 5)))
        if rng.random() < 0.5:
            s += "." + rng.choice(UNICODE_DIGITS)
    if rng.random() < 0.3:
        s = with_underscores(s)
    if rng.random() < 0.3:
        s = rng.choice([" ", "\t", "\n", " \r\n"] + UNICODE_SPACES) + s
    if rng.random() < 0.3:
        s = s + rng.choice([" ", "\x0b", "\x0c"] + UNICODE_SPACES)
    return s


PARSE_FIXED = [
    "", " ", "0", "-0", "+0", "00", "007", "1_000", "1__000", "_1", "1_", "1_.5", "1._5", "1.5_0", "1e1_0", "1_e1",
    "+1", "+-1", "- 1", "0x10", "0b1", "0o7", "1.", ".5", ".", "e5", "1e", "1e+", "1e-", "1E5", "1.5E-3",
    "inf", "-Infinity", "+nAn", "infinit", "nan(1)", "-nan", "+inf", "in f", " 1 ", "\t1\n", "1 2", "1,5", "1.500,00",
    "1e400", "-1e400", "1e-400", "2.4703282292062328e-324", "2.4703282292062327e-324", "1" * 40, "0." + "0" * 30 + "1",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "-0_0",
    "\x1c1", "1\x1c", "\x1f", " 1\x85", "\u00a01", "\u0663", "\u0661\u0662", "\uff11.\uff15", "1\x00", "\x00",
    "\U0001d7d9", "\u00bd", "\u2155", "\u00b2", "1\u200b", "１_２", "1_\u0662", "+\u0661", "٣.٣e٣", "1e\u0663",
    "١٢٣٤٥٦٧٨٩٠١٢٣٤٥٦٧٨٩٠", "+.5", "-.5e-3", "5.e2", "0e0", "0e-0", "1e0000000000000000000000001", "1e-99999999999",
    "Infinity", "iNfInItY", "NAN", " nan ", "1.0", "-1.0", "1_2_3", "1500", "-12.5", "1e3", "1.500",
]


def py_int_or_none(s):
    try:
        v = int(s)
    except ValueError:
        return None
    return v if -2**63 <= v < 2**63 else None


def py_float_or_none(s):
    try:
        return hexf(float(s))
    except ValueError:
        return None


def gen_parse():
    texts = list(PARSE_FIXED) + [random_number_text() for _ in range(700)]
    texts += [ch + "7" + ch for ch in SPACE_PROBES]
    return [jline({"s": s, "float": py_float_or_none(s), "int": py_int_or_none(s)}) for s in texts]


# ------------------------------------------------------------------ JSON values

CHAR_POOL = (
    list("abcXYZ019 _-.:/") * 3
    + ['"', "\\", "'", "\n", "\r", "\t", "\b", "\f", "\x00", "\x01", "\x1b", "\x1f", "\x7f"]
    + ["\x80", "\x85", "\x9f", "\xa0", "\xe9", "\xe7", "\xe3", "\xff", "\u0100", "\u20ac", "\u4e2d", "\u2028",
       "\u2029", "\u200b", "\ufeff", "\ufffd", "\uffff", "\ue000", "\u0301", "\u00ad", "\u3000"]
    + ["\U0001f600", "\U00010000", "\U0001d11e", "\U0010ffff", "\U000e0001", "\U00020000"]
)
KEY_POOL = ["a", "b", "B", "aa", "", "z", "é", "\uffff", "\U00010000", "ab", "10", "2", "_", "key", "\u00e9t\u00e9",
            "\x7f", "A", "\u4e2d", "\U0001f600", "a b", "\n"]


def random_text(max_len=8):
    return "".join(rng.choice(CHAR_POOL) for _ in range(rng.randrange(0, max_len + 1)))


def random_leaf(nan_ok=True):
    kind = rng.randrange(9)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.choice([0, 1, -1, 5, 2**53 + 1, 2**63 - 1, -2**63, 2**64 - 1, rng.randrange(-10**6, 10**6)])
    if kind == 3:
        return rng.randrange(-2**63, 2**64)
    if kind in (4, 5):
        x = random_double()
        if nan_ok and rng.random() < 0.08:
            x = rng.choice([math.nan, math.inf, -math.inf])
        return x
    return random_text()


def random_value(depth=0, nan_ok=True, width=4):
    if depth >= 3 or rng.random() < 0.35:
        return random_leaf(nan_ok)
    if rng.random() < 0.5:
        return [random_value(depth + 1, nan_ok, width) for _ in range(rng.randrange(0, width + 1))]
    d = {}
    for _ in range(rng.randrange(0, width + 1)):
        d[rng.choice(KEY_POOL) if rng.random() < 0.7 else random_text(4)] = random_value(depth + 1, nan_ok, width)
    return d


def tag(v):
    if isinstance(v, float):
        return {"$f": hexf(v)}
    if isinstance(v, list):
        return [tag(x) for x in v]
    if isinstance(v, dict):
        return {"$o": [[k, tag(x)] for k, x in v.items()]}
    return v


def dumps_or_none(v, **kw):
    try:
        return json.dumps(v, **kw)
    except ValueError:
        return None


def gen_json_dumps():
    lines = []
    indents = [None, 0, 1, 2, 4]
    separators = [None, (",", ":"), (", ", ": "), (" , ", " = ")]
    for indent in indents:
        for sep in separators:
            for ensure_ascii in (True, False):
                for sort_keys in (True, False):
                    for allow_nan in (True, False):
                        for _ in range(1 + (indent == 2)):
                            v = random_value(width=3)
                            kw = dict(indent=indent, separators=sep, ensure_ascii=ensure_ascii,
                                      sort_keys=sort_keys, allow_nan=allow_nan)
                            opts = {"indent": indent, "sep": list(sep) if sep else None, "ascii": ensure_ascii,
                                    "sort": sort_keys, "nan": allow_nan}
                            lines.append(jline({"v": tag(v), "o": opts, "out": dumps_or_none(v, **kw)}))
    # Every string character on its own, both ways.
    for ch in CHAR_POOL[45:] + ["\x00", "\x1f", " ", "~"]:
        for ensure_ascii in (True, False):
            opts = {"indent": None, "sep": None, "ascii": ensure_ascii, "sort": False, "nan": True}
            lines.append(jline({"v": ch, "o": opts, "out": json.dumps(ch, ensure_ascii=ensure_ascii)}))
    return lines


def capability_map_payload():
    box = lambda x, y, w, h: {"x": x, "y": y, "width": w, "height": h}
    return {
        "viewport": {"width": 1280, "height": 720, "device_scale_factor": 1.0},
        "identity": {"provider": "playtech", "table_id": "T1", "page_id": "P1", "frame_id": "F1",
                     "structural_fingerprint": "0123456789abcdef" * 4},
        "chips": [{"value": "5.00", "target": {"locator": "chipsPanel.chip500", "box": box(10.0, 650.0, 32.0, 32.0),
                                               "visible": True, "hit_test": True}}],
        "targets": [{"key": "color.red", "target": {"locator": "betPlace.spots50x50-red",
                                                     "box": box(100.5, 200.0, 40.0, 30.25),
                                                     "visible": True, "hit_test": True}}],
        "failures": [],
        "observed_monotonic_ns": 123456789,
    }


def canonical(v):
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=True, allow_nan=False)


def gen_values():
    lines = []
    values = [capability_map_payload(), None, True, False, 0, -0.0, math.nan, "", "it's", 'say "hi"', "both ' and \"",
              [], {}, [[]], {"": {}}, [0.0], [math.nan], "\x7f\x85\xa0\u200b\U0001f600\ue000\u0378\u2028",
              {"b": 1, "a": [1.5, "x", None]}, 2**64 - 1, -2**63, 1e16, 1e-05]
    values += [random_value(width=3) for _ in range(150)]
    for v in values:
        try:
            text = canonical(v)
        except ValueError:
            text = None
        lines.append(jline({"v": tag(v), "str": str(v), "repr": repr(v), "truthy": bool(v), "canonical": text,
                            "sha256": hashlib.sha256(text.encode()).hexdigest() if text is not None else None}))
    return lines


def variant(v):
    """A value Python may or may not find equal to v: numbers retyped, keys reordered, leaves changed."""
    r = rng.random()
    if isinstance(v, bool):
        return int(v) if r < 0.4 else (float(v) if r < 0.6 else (not v if r < 0.8 else v))
    if isinstance(v, int):
        if r < 0.4 and abs(v) <= 2**64:
            return float(v)
        return v + 1 if r < 0.6 else (str(v) if r < 0.7 else v)
    if isinstance(v, float):
        if r < 0.4 and math.isfinite(v) and v == int(v):
            return int(v)
        return next_up(v) if r < 0.55 else (float(repr(v)) if r < 0.9 else -v)
    if isinstance(v, list):
        if r < 0.1 and v:
            return v[:-1]
        return [variant(x) for x in v]
    if isinstance(v, dict):
        items = [(k, variant(x)) for k, x in v.items()]
        rng.shuffle(items)
        if r < 0.1 and items:
            items[0] = (items[0][0] + "x", items[0][1])
        return dict(items)
    if isinstance(v, str):
        return v if r < 0.7 else v + "x"
    return v


def gen_equal():
    lines = []
    fixed = [(5, 5.0), (True, 1), (True, 1.0), (False, 0.0), (2**53 + 1, float(2**53)), (2**53, float(2**53)),
             (2**64 - 1, 1.8446744073709552e19), (-2**63, -9.223372036854776e18), (0, -0.0), (math.nan, math.nan),
             ("5", 5), (None, None), (None, 0), ([], {}), ([1, 2], [2, 1]), ({"a": 1, "b": 2}, {"b": 2.0, "a": True}),
             ([1, [2, {"x": 3}]], [1.0, [2.0, {"x": 3.0}]]), (math.inf, math.inf), (1.5, 1), (2**63 - 1, 9.223372036854776e18),
             (-5, 5.0), (5, -5.0), (True, -1.0), (-2**63, 9.223372036854776e18), (0, 5e-324)]
    for a, b in fixed:
        lines.append(jline({"a": tag(a), "b": tag(b), "eq": a == b}))
    for _ in range(300):
        a = random_value(width=3)
        b = variant(a) if rng.random() < 0.85 else random_value(width=3)
        lines.append(jline({"a": tag(a), "b": tag(b), "eq": a == b}))
    return lines


# ------------------------------------------------------------------ text and money

TEXT_POOL = list("abcdefgh XYZ09") + ["\xe9", "\xe7", "\u4e2d", "\u0301", "\U0001f600", "\U0001f1e7\U0001f1f7", "\u2014", "\x00"]
FILLS = [" ", "*", "\xe9", "\U0001f600", "\u2014"]


def gen_text():
    lines = []
    for i in range(160):
        s = "".join(rng.choice(TEXT_POOL) for _ in range(rng.randrange(0, 10 if i else 1)))
        n = len(s)
        idx = lambda: None if rng.random() < 0.2 else rng.randrange(-n - 3, n + 4)
        slices = []
        for _ in range(4):
            a, b = idx(), idx()
            slices.append([a, b, s[a:b]])
        pads = []
        for _ in range(3):
            w, fill = rng.randrange(-1, n + 6), rng.choice(FILLS)
            pads.append([w, fill, s.ljust(w, fill), s.rjust(w, fill), s.center(w, fill)])
        lines.append(jline({"s": s, "len": n, "slices": slices, "pads": pads}))
    return lines


def brl(value, decimals=2, sign=False):
    try:
        v = float(value)
    except (TypeError, ValueError):
        return "R$ \u2014"
    if math.isnan(v) or math.isinf(v):
        return "R$ \u2014"
    txt = format(abs(v), ",.%df" % decimals).replace(",", "\0").replace(".", ",").replace("\0", ".")
    zero_like = set(txt) <= set("0.,")
    prefix = "-" if v < 0 and not zero_like else ("+" if sign and v > 0 and not zero_like else "")
    return prefix + "R$ " + txt


def gen_money():
    lines = []
    xs = [1500.0, -1500.0, 0.0, -0.0, -0.004, -0.005, 2.675, 999.995, 1234567.891, 1234.5, 1235.5, 12.5, 100.0,
          0.125, 0.375, -0.125, 1e15, 1e16, 1e22, 1.7976931348623157e308, 5e-324, math.nan, math.inf, -math.inf,
          999999.995, 0.005, 0.015, 1000.0, 100000.0, -999.999]
    for x in xs:
        for d in (0, 1, 2, 3):
            lines.append((x, d))
    for _ in range(450):
        x = rng.choice([random_double(), rng.randrange(-10**9, 10**9) / 100, rng.randrange(-10**7, 10**7) / 1000,
                        rng.uniform(-1e7, 1e7)])
        lines.append((x, rng.choice([0, 1, 2, 2, 2, 3, 6])))
    return ["%s %d %s|%s|%s|%s" % (hexf(x), d, format(x, ".%df" % d), format(x, ",.%df" % d), brl(x, d),
                                   brl(x, d, True)) for x, d in lines]


def main():
    os.makedirs(OUT, exist_ok=True)
    write_lines("float_repr.txt", gen_float_repr())
    write_lines("round.txt", gen_round())
    write_lines("floordiv.txt", gen_floordiv())
    write_lines("parse.jsonl", gen_parse())
    write_lines("json_dumps.jsonl", gen_json_dumps())
    write_lines("values.jsonl", gen_values())
    write_lines("equal.jsonl", gen_equal())
    write_lines("text.jsonl", gen_text())
    write_lines("money.txt", gen_money())


if __name__ == "__main__":
    main()
