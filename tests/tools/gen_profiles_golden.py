#!/usr/bin/python3
"""Writes the golden files of the profile store tests (tests/fixtures/profiles).

The profile records and the session records are rebuilt here as the original
program's dataclasses, and every file is written with the json module exactly
as the program writes it, so the C++ store can be compared byte for byte.
Run with Debian's python3: /usr/bin/python3 tests/tools/gen_profiles_golden.py
"""
import json
import os
import time
from dataclasses import asdict, dataclass, field
from datetime import date, datetime
from typing import List, Optional

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "profiles")


@dataclass
class UserProfile:
    username: str
    password_hash: str
    created_at: str
    last_login: str
    bankroll: float = 1500.0
    initial_deposit: float = 1500.0
    total_deposited: float = 1500.0
    total_withdrawn: float = 0.0
    total_sessions: int = 0
    total_spins: int = 0
    total_bets: int = 0
    total_wins: int = 0
    total_losses: int = 0
    total_profit: float = 0.0
    total_wagered: float = 0.0
    best_session: float = 0.0
    worst_session: float = 0.0
    current_streak: int = 0
    best_streak: int = 0
    preferred_strategy: str = "hybrid"
    stop_loss_pct: float = 10.0
    stop_win_amount: float = 100.0
    sound_enabled: bool = True
    notifications_enabled: bool = True
    theme: str = "neon_blue"
    profit_lock_step: float = 5.0
    daily_loss_cap: Optional[float] = None
    max_session_minutes: int = 0
    original_max_level: int = 2
    original_sessions: int = 0
    original_profit: float = 0.0
    original_catastrophes: int = 0
    ardelo_sessions: int = 0
    ardelo_profit: float = 0.0
    ardelo_observation_spins: int = 15
    ardelo_min_confidence: float = 0.35

    def __post_init__(self):
        self.original_max_level = max(0, min(2, int(self.original_max_level)))


@dataclass
class SessionRecord:
    session_id: str
    username: str
    start_time: str
    end_time: str = ""
    strategy_mode: str = "hybrid"
    spins: int = 0
    bets_placed: int = 0
    wins: int = 0
    losses: int = 0
    starting_bankroll: float = 0.0
    ending_bankroll: float = 0.0
    profit: float = 0.0
    wagered: float = 0.0
    peak_profit: float = 0.0
    max_drawdown: float = 0.0
    ardelo_bets: int = 0
    ardelo_wins: int = 0
    ardelo_profit: float = 0.0
    original_bets: int = 0
    original_wins: int = 0
    original_profit: float = 0.0
    stop_reason: str = ""
    numbers_history: List[int] = field(default_factory=list)
    risk_id: str = ""


def write(name, text):
    with open(os.path.join(OUT, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def users_text(users):
    return json.dumps({k: asdict(v) for k, v in users.items()}, indent=2, ensure_ascii=False)


def sessions_text(sessions):
    return json.dumps([asdict(s) for s in sessions[-100:]], indent=2, ensure_ascii=True)


def users_files():
    ana = UserProfile("ana", "", "2024-01-02T03:04:05.000006", "2024-06-07T08:09:10",
                      bankroll=1234.5, total_sessions=3, total_profit=-0.1 + 0.2 - 0.30000000000000004,
                      total_wagered=1e16, best_session=12.3456789, worst_session=-5e-05,
                      daily_loss_cap=250.0, max_session_minutes=90, original_max_level=1.9,
                      stop_loss_pct=7.5, theme="tema \"escuro\" \\ \t fim")
    jose = UserProfile("José Ñandú 😀", "", "2025-01-01T00:00:00", "2025-01-01T00:00:00",
                       bankroll=0.0, total_withdrawn=1500.0, ardelo_profit=1 / 3,
                       ardelo_min_confidence=0.1, original_max_level=True)
    write("users_roundtrip.json", users_text({"ana": ana, "José Ñandú 😀": jose}))
    write("users_empty.json", users_text({}))

    # A file holding only the required fields, in another order, and the file
    # after that profile was activated at 2025-03-01 12:34:56.789012.
    minimal = {"Çelik": {"last_login": "2024-12-31T23:59:59", "created_at": "2024-12-31T23:59:59",
                         "password_hash": "", "username": "Çelik", "original_max_level": " 1 "}}
    write("users_minimal_in.json", json.dumps(minimal, indent=2, ensure_ascii=False))
    loaded = {k: UserProfile(**v) for k, v in minimal.items()}
    loaded["Çelik"].last_login = datetime(2025, 3, 1, 12, 34, 56, 789012).isoformat()
    write("users_minimal_activated.json", users_text(loaded))


def sessions_files():
    records = []
    for i in range(3):
        r = SessionRecord(f"20240501_21030{i}", "José", f"2024-05-01T21:03:0{i}.123456",
                          end_time="2024-05-01T22:10:00" if i else "", strategy_mode=["hybrid", "ardelo", "custom"][i],
                          spins=i * 7, bets_placed=i, wins=i // 2, losses=i - i // 2,
                          starting_bankroll=1500.0, ending_bankroll=1500.0 - i * 12.5,
                          profit=-i * 12.5 + 0.1 * i, wagered=i * 2.5, peak_profit=1e-07 * i,
                          max_drawdown=12.5 * i, ardelo_profit=-0.0 if i == 1 else 0.0,
                          stop_reason=["", "manual", "logout"][i],
                          numbers_history=[0, 36, 17][:i + 1], risk_id=("%032x" % (i + 1)) if i != 1 else "")
        records.append(r)
    write("sessions_roundtrip.json", sessions_text(records))
    write("sessions_empty.json", sessions_text([]))


def profit_value(raw):
    if isinstance(raw, bool):
        return float(raw)
    if isinstance(raw, (int, float, str)):
        return float(raw)
    raise TypeError(type(raw).__name__)


def saved_sessions(items, day):
    """The saved sessions of one day as the profile store reads them."""
    out, seen = [], {}
    for element in items:
        try:
            start = element["start_time"]
            if not isinstance(start, str):
                continue
            started = datetime.fromisoformat(start)
            if started.tzinfo is not None:
                started = started.astimezone()
            if started.date() != day:
                continue
            profit = profit_value(element.get("profit", 0.0))
            risk_id = element.get("risk_id")
            if isinstance(risk_id, str) and risk_id:
                out.append([risk_id, profit])
                continue
            base = "legacy:" + json.dumps([element.get("session_id"), start, element.get("end_time"), profit])
            seen[base] = seen.get(base, 0) + 1
            out.append([f"{base}#{seen[base]}", profit])
        except (KeyError, TypeError, ValueError, AttributeError):
            continue
    return out


def legacy_files():
    os.environ["TZ"] = "America/Sao_Paulo"
    time.tzset()
    legacy = [
        {"session_id": "20240501_210304", "start_time": "2024-05-01T21:03:04.123456",
         "end_time": "2024-05-01T22:10:00.000001", "profit": -12.5},
        {"session_id": "20240501_210304", "start_time": "2024-05-01T21:03:04.123456",
         "end_time": "2024-05-01T22:10:00.000001", "profit": -12.5},
        {"session_id": "x", "start_time": "2024-05-01T10:00:00", "profit": "12.5", "risk_id": ""},
        {"session_id": None, "start_time": "2024-05-01", "profit": True, "risk_id": None},
        {"session_id": 20240501, "start_time": "2024-05-01T08:00:00", "end_time": 1.5e16, "profit": 3},
        {"session_id": "José ☃ 😀", "start_time": "2024-05-01T09:00:00,5", "end_time": "\t\"\\",
         "profit": 1e-05},
        {"start_time": "2024-05-02T01:30:00+00:00", "profit": -7.25},
        {"start_time": "2024-05-01T23:30:00-03:00", "profit": -1.0, "risk_id": "abcdef"},
        {"start_time": "2024-05-01T12:00:00Z", "profit": 0.1, "risk_id": "abcdef"},
        {"start_time": "2024-05-01T03:00:00+00:00", "profit": -2.0},
        {"start_time": "2024-04-30T23:59:59", "profit": -100.0},
        {"start_time": "2024-05-01T10:00:00", "profit": None},
        {"start_time": "2024-05-01T10:00:00", "profit": "doze"},
        {"start_time": 20240501, "profit": -1.0},
        {"profit": -1.0},
        ["not", "an", "object"],
        {"start_time": "2024-05-01T10:00:00", "profit": " 1_000.5 "},
        {"start_time": "2024-05-01T10:00:00", "profit": -4, "session_id": {"a": [1, 2.0, None]}},
    ]
    write("sessions_legacy.json", json.dumps(legacy, indent=2, ensure_ascii=True))
    write("saved_sessions_2024-05-01.json",
          json.dumps(saved_sessions(legacy, date(2024, 5, 1)), indent=2, ensure_ascii=True))
    write("saved_sessions_2024-05-02.json",
          json.dumps(saved_sessions(legacy, date(2024, 5, 2)), indent=2, ensure_ascii=True))


def main():
    os.makedirs(OUT, exist_ok=True)
    users_files()
    sessions_files()
    legacy_files()


if __name__ == "__main__":
    main()
