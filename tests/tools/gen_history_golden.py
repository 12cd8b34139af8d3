#!/usr/bin/python3
"""Golden files for the spin history tests (tests/fixtures/history/).

history_golden.json
  lines:   records written as Python writes a history line
           (json.dumps with ", " / ": " and non-ASCII kept)
  numbers: the number rule over JSON values (int(), float.is_integer(), repr())
  marker:  an import marker laid out as json.dump(indent=2, ensure_ascii=False)
  recommendation: an optimizer recommendation file, laid out the same way
backfill/ a raw extension log folder and a data folder with saved sessions, and
  backfill_expected.json: the history lines and the marker after one import.

Run: /usr/bin/python3 tests/tools/gen_history_golden.py
"""
import base64
import math
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "fixtures", "history")


def line(ts, n, table, session, src):
    rec = {"ts": ts, "n": n, "table": table, "session": session, "src": src}
    return json.dumps(rec, ensure_ascii=False)


def valid_number(value):
    if isinstance(value, bool):
        raise ValueError(f"número inválido (bool): {value}")
    if isinstance(value, float):
        if not value.is_integer():
            raise ValueError(f"número não inteiro: {value!r}")
        value = int(value)
    try:
        n = int(value)
    except (TypeError, ValueError):
        raise ValueError(f"número não inteiro: {value!r}")
    if n < 0 or n > 36:
        raise ValueError(f"número fora da faixa 0..36: {n}")
    return n


NUMBER_INPUTS = [
    0, 36, 17, 37, -1, 10**20, True, False, 17.0, -0.0, 17.5, 1e20, -3.0,
    "17", " 17 ", "+5", "007", "1_7", "17.0", "abc", "", "-0", "99999999999999999999", "\u0661\u0667",
    None, [1, 2], {"a": 1}, [],
]


def number_cases():
    cases = []
    for v in NUMBER_INPUTS:
        try:
            cases.append({"value": v, "ok": valid_number(v)})
        except ValueError as e:
            cases.append({"value": v, "error": str(e)})
    # Infinity and NaN cannot travel in JSON; their messages are in the test.
    for v in (float("inf"), float("nan")):
        try:
            valid_number(v)
        except ValueError as e:
            cases.append({"value_repr": repr(v), "error": str(e)})
    return cases


LINE_ARGS = [
    ("2026-06-18T02:40:00", 17, None, "20260618_024000", "live"),
    ("", 0, None, "extension_ws_2026.log", "backfill:log"),
    ("2026-01-02T03:04:05.123456", 36, "mesa São João", None, "backfill:session"),
    ("tab\there", 5, 'quote " and \\ backslash', "ctl\x01\x1f", "live"),
    ("2026-06-18T02:40:00", 9, "日本語 😀", "ß", "live"),
]

# --- back-fill fixtures ---------------------------------------------------------

METHOD = b"pt.live.game/gameRoundOver/1.0"
HEAD = bytes([0x0A, len(METHOD)]) + METHOD
START = b"pt.live.game/gameRoundStart/1.0"


def round_over(n):
    v = n + 100
    body = bytes([0x10, v]) if v < 128 else bytes([0x10, (v & 0x7F) | 0x80, v >> 7])
    inner = bytes([0x0A, len(body)]) + body
    return "[b64]" + base64.b64encode(HEAD + bytes([0x1A, len(inner)]) + inner).decode()


def round_start():
    body = bytes([0x10, 126])
    inner = bytes([0x0A, len(body)]) + body
    return "[b64]" + base64.b64encode(bytes([0x0A, len(START)]) + START + bytes([0x1A, len(inner)]) + inner).decode()


PT_URL = "wss://games.example.test/live/socket"
EVO_URL = "wss://live.evolution.com/public/roulette/player/game/socket"


def log_a():
    # (text, numbers it yields)
    rows = [
        (f"2026-06-18T02:40:00.001Z MSG {PT_URL} | {round_over(26)}\n", [26]),
        (f"2026-06-18T02:40:30.001Z MSG {PT_URL} | {round_over(26)}\r\n", [26]),
        (f"2026-06-18T02:41:00.001Z MSG {PT_URL} | {round_start()}\n", []),
        (f"2026-06-18T02:41:30.001Z MSG {EVO_URL} | {round_over(7)}\n", []),
        (f"2026-06-18T02:42:00.001Z  MSG {PT_URL} | {round_over(8)}\n", []),
        (f" 2026-06-18T02:42:30.001Z MSG {PT_URL} | {round_over(9)}\n", []),
        (f"2026-06-18T02:43:00.001Z MSG {PT_URL} |{round_over(10)}\n", []),
        (f"2026-06-18T02:43:30.001Z MSG {PT_URL} | \n", []),
        ("2026-06-18T02:44:00.001Z MSG " + PT_URL + " | plain text frame\n", []),
        (f"2026-06-18T02:44:30.001Z MSG {PT_URL} | {round_over(0)}\r", [0]),
        (f"2026-06-18T02:45:00.001Z OPEN {PT_URL}\n", []),
        (f"2026-06-18T02:45:30.001Z MSG {PT_URL} | {round_over(36)}\n", [36]),
    ]
    return "".join(t for t, _ in rows), [n for _, ns in rows for n in ns]


def log_b():
    text = f"2026-06-18T03:00:00.001Z MSG {PT_URL} | {round_over(12)}\n"
    return text, [12]


SESSIONS_ANA = [
    {"session_id": "20260618_101500", "start_time": "2026-06-18T10:15:00.123456",
     "numbers_history": [3, True, 37, -1, 5.0, 12]},
    {"session_id": "20260618_120000", "start_time": "", "numbers_history": [1, 2]},
    {"session_id": "", "numbers_history": [4]},
    {"session_id": "20260618_130000", "numbers_history": []},
    {"session_id": "20260618_140000", "start_time": "2026-06-18T14:00:00", "numbers_history": [40, False]},
    "not an object",
    # Recorded live already (the test appends its live spins first).
    {"session_id": "20260618_150000", "start_time": "2026-06-18T15:00:00", "numbers_history": [21, 22, 23]},
]
SESSIONS_BRUNO = [
    {"session_id": "20260618_120000", "start_time": "2026-06-18T12:00:00", "numbers_history": [30]},
    {"session_id": "20260617_090000", "start_time": "2026-06-17T09:00:00", "numbers_history": [33, 34]},
]
LIVE_SESSION = "20260618_150000"
LIVE_NUMBERS = [21, 22, 23]


def recommendation():
    cfg = {"bankroll": 1000.0, "active": ["divu"], "stop_loss_pct": 10.0, "stop_win_amount": 100.0,
           "divu_consecutive": 4, "divu_base_unit": 5.0, "rirudi_consecutive": 5, "rirudi_base_unit": 5.0,
           "reraza_consecutive": 5, "reraza_base_unit": 5.0, "ardelo_consecutive": 6, "ardelo_base_unit": 5.0,
           "rerive_consecutive": 6, "rerive_base_unit": 5.0, "original_max_level": 2,
           "original_recovery_wait": 0}
    rec = {"n": 10, "reliable": False, "confidence": "low", "best_label": "divu.c4", "best_config": cfg,
           "best_train": {"mean_score": 0.1 + 0.2, "std_score": 0.0, "profit_total": 1e16},
           "holdout": {"score": -2.5, "profit": -5.0, "drawdown_max": 5.0, "n": 3},
           "ranked_labels": ["divu.c4", "rirudi.c4"], "n_candidates": 24,
           "min_backtest_length": 2.0 * math.log(24) / (0.2 ** 2), "length_warning": True,
           "note": "amostra pequena (n=10<200); recomendação tentativa"}
    return json.dumps(rec, indent=2, ensure_ascii=False)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    marker = {"logs": {"extension_ws_a.log": "extension_ws_a.log:1234", "caf\u00e9.log": "caf\u00e9.log:0"},
              "sessions": ["20260101_000000", "20260102_000000"], "extra": {"kept": [1, 2.5, None]}}
    golden = {
        "lines": [{"args": list(a), "line": line(*a)} for a in LINE_ARGS],
        "numbers": number_cases(),
        "marker": {"value": marker, "text": json.dumps(marker, indent=2, ensure_ascii=False)},
        "recommendation_text": recommendation(),
        "empty_marker_text": json.dumps({"logs": {}, "sessions": []}, indent=2, ensure_ascii=False),
    }
    with open(os.path.join(OUT, "history_golden.json"), "w", encoding="utf-8") as f:
        json.dump(golden, f, indent=1, ensure_ascii=False)

    logs = os.path.join(OUT, "backfill", "logs")
    data = os.path.join(OUT, "backfill", "data")
    os.makedirs(logs)
    os.makedirs(data)
    a_text, a_numbers = log_a()
    b_text, b_numbers = log_b()
    files = {"extension_ws_a.log": a_text, "extension_ws_b.log": b_text,
             "Extension_ws_c.log": b_text, "extension_ws_d.LOG": b_text, "other.log": b_text}
    for name, text in files.items():
        with open(os.path.join(logs, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
    for user, sessions in (("ana", SESSIONS_ANA), ("bruno", SESSIONS_BRUNO)):
        with open(os.path.join(data, f"sessions_{user}.json"), "w", encoding="utf-8") as f:
            json.dump(sessions, f, indent=2, ensure_ascii=True)
    with open(os.path.join(data, "sessions_broken.json"), "w", encoding="utf-8") as f:
        f.write("[{\"session_id\": ")
    with open(os.path.join(data, "users.json"), "w", encoding="utf-8") as f:
        f.write("{}")

    expected = [line("", n, None, "extension_ws_a.log", "backfill:log") for n in a_numbers]
    expected += [line("", n, None, "extension_ws_b.log", "backfill:log") for n in b_numbers]
    expected += [line("2026-06-18T10:15:00.123456", n, None, "20260618_101500", "backfill:session") for n in (3, 12)]
    expected += [line("", n, None, "20260618_120000", "backfill:session") for n in (1, 2)]
    expected += [line("2026-06-17T09:00:00", n, None, "20260617_090000", "backfill:session") for n in (33, 34)]
    sizes = {name: len(files[name].encode()) for name in ("extension_ws_a.log", "extension_ws_b.log")}
    marker_after = {
        "logs": {name: f"{name}:{size}" for name, size in sizes.items()},
        "sessions": sorted(["20260618_101500", "20260618_120000", "20260618_140000", LIVE_SESSION,
                            "20260617_090000"]),
    }
    with open(os.path.join(OUT, "backfill_expected.json"), "w", encoding="utf-8") as f:
        json.dump({"live_session": LIVE_SESSION, "live_numbers": LIVE_NUMBERS, "lines": expected,
                   "marker_text": json.dumps(marker_after, indent=2, ensure_ascii=False),
                   "log_b_next": {"text": f"2026-06-18T03:01:00.001Z MSG {PT_URL} | {round_over(19)}\n",
                                  "numbers": [19]}},
                  f, indent=1, ensure_ascii=False)


if __name__ == "__main__":
    main()
