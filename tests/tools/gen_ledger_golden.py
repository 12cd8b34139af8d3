#!/usr/bin/python3
"""Writes the golden files of the daily risk ledger and the observation report.

Run with Debian's python3 from the repository root:
    /usr/bin/python3 tests/tools/gen_ledger_golden.py
The output under tests/fixtures/ledger/ is committed; the tests read it and
need no Python.

- ledger_scenario.json: the ledger file, byte for byte, after the operations
  of the scenario in ledger_file_test.cpp, computed here with a small model of
  the ledger and json.dumps' defaults (one line, ", " and ": ", ASCII only).
- ledger_refusals.json: ledger files that must be refused, each with the text
  that follows "registro diário ilegível (<path>): ".
- observation.jsonl / observation.summary.json / observation_name.txt: the event
  log, the summary and the log's file name of the scenario in
  observation_report_test.cpp, with its fixed clock and TZ=America/Sao_Paulo.
"""
import json
import os
import time
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal, ROUND_HALF_EVEN

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "ledger")


# ---------------------------------------------------------------- ledger model
class Ledger:
    def __init__(self, today):
        self.today = today
        self.days, self.pending, self.converted, self.sessions, self.settled = {}, {}, {}, {}, {}

    def load(self):
        # Every operation re-reads the file; reading puts the converted keys
        # first in "settled", then the keys that are only settled.
        merged = dict(self.converted)
        for key, day in self.settled.items():
            merged[key] = day
        self.settled = merged

    def mark(self, session, day):
        if session:
            self.sessions[session] = day

    def add_pending(self, key, d, stake, session=""):
        self.load()
        day = d.isoformat()
        if key in self.settled or key in self.pending:
            return
        self.pending[key] = {"day": day, "stake": float(stake), "session": session}
        self.mark(session, day)

    def settle_pending(self, key, d, profit, session=""):
        self.load()
        if key in self.settled:
            return
        self.pending.pop(key, None)
        day = d.isoformat()
        self.days[day] = self.days.get(day, 0.0) + profit
        self.settled[key] = day
        self.mark(session, day)

    def record_settled(self, d, profit, session=""):
        self.load()
        day = d.isoformat()
        self.days[day] = self.days.get(day, 0.0) + profit
        self.mark(session, day)

    def recover_orphans(self, live):
        self.load()
        for key, e in list(self.pending.items()):
            if e["session"] in live:
                continue
            self.days[e["day"]] = self.days.get(e["day"], 0.0) - e["stake"]
            self.converted[key] = e["day"]
            self.settled[key] = e["day"]
            del self.pending[key]

    def import_sessions(self, d, pairs):
        self.load()
        day = d.isoformat()
        for sid, profit in pairs:
            if not sid or sid in self.sessions:
                continue
            self.days[day] = self.days.get(day, 0.0) + profit
            self.sessions[sid] = day

    def text(self):
        cutoff = (self.today - timedelta(days=31)).isoformat()
        keep = lambda m: {k: v for k, v in m.items() if v >= cutoff}
        days = {k: {"net": v} for k, v in self.days.items() if k >= cutoff}
        return json.dumps({
            "version": 1,
            "days": days,
            "pending": self.pending,
            "converted": keep(self.converted),
            "sessions": keep(self.sessions),
            "settled": keep(self.settled),
        })


def ledger_scenario():
    # Keep in step with LedgerFile.ScenarioMatchesPythonBytes.
    lg = Ledger(date(2025, 3, 31))
    d = date(2025, 3, 31)
    old = date(2025, 2, 27)  # leaves at the next write
    edge = date(2025, 2, 28)  # the cutoff day itself stays
    lg.record_settled(old, -3.0, "s-old")
    lg.record_settled(edge, 0.1, "s-edge")
    lg.add_pending("k1", d, 10.0, "sess\u00e3o-\u00e7")
    lg.add_pending("k2", d, 2.5, "")
    lg.add_pending("k3", date(2024, 12, 1), 1e-05, "gone")
    lg.settle_pending("k1", d, 0.2, "sess\u00e3o-\u00e7")
    lg.settle_pending("k-none", d, 1e16, "\U0001F3B2")
    lg.record_settled(d, -123456.789, "")
    lg.add_pending("k4", d, 5.0, "live")
    lg.add_pending("k5", date(2024, 12, 1), 7.25, "live")  # pending entries are never pruned
    lg.recover_orphans({"live"})
    lg.import_sessions(d, [("a", -10.0), ("b", 4.0), ("a", 99.0), ("", 1.0)])
    return lg.text()


def ledger_refusals():
    cases = [
        ('[1]', "esquema inválido"),
        ('{"version": 2, "days": {}, "pending": {}}', "esquema inválido"),
        ('{"version": 1.0, "days": {}, "pending": {}}', "esquema inválido"),
        ('{"version": true, "days": {}, "pending": {}}', "esquema inválido"),
        ('{"version": "1", "days": {}, "pending": {}}', "esquema inválido"),
        ('{"version": 1, "pending": {}}', "esquema inválido"),
        ('{"version": 1, "days": [], "pending": {}}', "esquema inválido"),
        ('{"version": 1, "days": {}, "pending": {}, "converted": []}', "converted inválido"),
        ('{"version": 1, "days": {}, "pending": {}, "settled": 3}', "settled inválido"),
        ('{"version": 1, "days": {}, "pending": {"k": {"day": "2025-03-01", "stake": 1, "session": 5}}}',
         "sessão do pendente inválida"),
    ]

    def finite(value, what, non_negative=False):
        # The printed forms of the refusal texts are Python's repr.
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return f"{what} não numérico: {value!r}"
        number = float(value)
        if number != number or number in (float("inf"), float("-inf")) or (non_negative and number < 0):
            return f"{what} inválido: {value!r}"
        return None

    # Numbers beyond the double range (1e400, which Python reads as inf) are
    # refused here as unparseable, with another text; see ledger_file_test.cpp.
    for stake in (-1, "5", None, [1], -0.5):
        text = json.dumps({"version": 1, "days": {}, "pending": {"k": {"day": "2025-03-01", "stake": stake}}})
        cases.append((text, finite(stake, "stake", True)))
    for net in (True, "x"):
        text = json.dumps({"version": 1, "days": {"2025-03-01": {"net": net}}, "pending": {}})
        cases.append((text, finite(net, "net")))
    cases.append(('{"version": 1, "days": {"2025-03-01": {}}, "pending": {}}', "'net'"))
    cases.append(('{"version": 1, "days": {}, "pending": {"k": {"stake": 1}}}', "'day'"))
    cases.append(('{"version": 1, "days": {}, "pending": {"k": {"day": "2025-03-01"}}}', "'stake'"))
    for f, r in cases:  # the model above must agree with json.loads
        assert json.loads(f) is not None
    return [{"file": f, "reason": r} for f, r in cases]


# --------------------------------------------------------- observation report
def money(x):
    return float(Decimal(repr(x) if isinstance(x, float) else str(x)).quantize(Decimal("0.01"), ROUND_HALF_EVEN))


def observation():
    # Keep in step with ObservationReport.ScenarioMatchesPythonBytes.
    os.environ["TZ"] = "America/Sao_Paulo"
    time.tzset()
    clock = iter([1700000000.25 + 0.5 * i for i in range(40)])
    name = datetime.fromtimestamp(next(clock)).strftime("%Y%m%d_%H%M%S") + ".jsonl"
    lines = []

    def write(event, **members):
        t = datetime.fromtimestamp(next(clock), timezone.utc).isoformat()
        obj = {"t": t, "event": event}
        obj.update(members)
        lines.append(json.dumps(obj, ensure_ascii=False, allow_nan=False) + "\n")

    config = {"bankroll": 1234.5, "stop_loss_pct": 20, "stop_win": 150.0, "profit_lock_pct": 50.0,
              "profit_lock_step": None, "daily_loss_cap": None, "day_loss": 0.0,
              "session_minutes_left": 59.5, "strategies": ["ardelo", "divu"],
              "provider": "Évolution", "capability_map_sha256": "ab" * 32, "mission_id": "m-1"}
    write("mission_start", **config)
    spins = 0
    for n in (7, 0, 36):
        spins += 1
        write("spin", number=n, index=spins)
    write("plan", strategy="divu", signal_id=None, level=0, bet_size=5.0,
          semantic_targets=["red"], amount_per_target="2.50", total_amount="1E+2",
          chip_sequence=[["2.5", 1], ["100", 3]], plan_sha256="cd" * 32)
    profits = [0.1, 0.2, -5.0]
    for p in profits:
        write("settlement", strategy="divu", won=p > 0, profit=p, bankroll=1234.5 + p, session_profit=p)
    write("blocked", reason_code="ação_recusada")
    write("table_invalidated", reason_code="table_changed")
    write("stall_warning", seconds_since_result=95.5, typical_interval_s=30.0)
    write("stall_stop", seconds_since_result=180.0, typical_interval_s=30.0)
    settle_sum = sum((Decimal(repr(p)) for p in profits), Decimal("0"))
    summary = {
        "spins": spins, "plans": 1, "settlements": len(profits), "blocked": 1, "table_invalidated": 1,
        "stop_reason": "Parada manual — usuário", "initial_bankroll": money(1234.5),
        "final_bankroll": money(2.675), "session_profit": money(0.125),
        "settlements_profit_sum": money(settle_sum), "unsettled": ["rerive"], "clicks_observed": 0,
        "report": name,
    }
    write("mission_end", **summary)
    return name, "".join(lines), json.dumps(summary, indent=2, ensure_ascii=False, allow_nan=False)


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "ledger_scenario.json"), "w", encoding="utf-8", newline="") as f:
        f.write(ledger_scenario())
    with open(os.path.join(OUT, "ledger_refusals.json"), "w", encoding="utf-8", newline="") as f:
        json.dump(ledger_refusals(), f, ensure_ascii=False, indent=1)
    name, log, summary = observation()
    with open(os.path.join(OUT, "observation_name.txt"), "w", encoding="utf-8", newline="") as f:
        f.write(name)
    with open(os.path.join(OUT, "observation.jsonl"), "w", encoding="utf-8", newline="") as f:
        f.write(log)
    with open(os.path.join(OUT, "observation.summary.json"), "w", encoding="utf-8", newline="") as f:
        f.write(summary)


if __name__ == "__main__":
    main()
