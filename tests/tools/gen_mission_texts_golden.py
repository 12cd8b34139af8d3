#!/usr/bin/python3
"""Writes the golden file of the browser mission's money texts.

Run with Debian's python3 from the repository root:
    /usr/bin/python3 tests/tools/gen_mission_texts_golden.py
The output, tests/fixtures/mission_texts/golden.json, is committed; the test
(tests/gui/mission/confirmation_texts_test.cpp) reads it and needs no Python.

- "brl": the mission texts' money formatter over values of every kind, computed
  with Python's decimal module (half to even on the exact decimal of a float's
  repr, so 2.675 gives R$2,68 where binary printf gives 2.67).
- "stop_loss": bankroll x stop-loss fraction rounded up to the cent.
- "confirmations": whole confirmation texts for four configurations, each with
  the inputs the test builds the settings and the engine from.
- "daily_budget": an owner mission's daily loss budget, cap minus the day's loss
  rounded down to the cent and never below 0.
- "profit_lock_step": the engine's step rounded half to even to the cent.
- "summary_profit": the observation summary's profit as "{:,.2f}" writes it.
"""
import json
import os
from decimal import Decimal, ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_EVEN

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "mission_texts")

ORIGINAL_LEVEL_VALUES = [5, 30, 180]


def money(value, positive=False):
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, float):
        value = Decimal(repr(value))
    elif isinstance(value, int):
        value = Decimal(value)
    elif not isinstance(value, Decimal):
        return None
    if not value.is_finite() or value < 0 or (positive and value == 0):
        return None
    return value


def brl(value):
    amount = money(value)
    if amount is None:
        return "saldo não comprovado"
    if amount == amount.to_integral_value():
        text = format(amount.quantize(Decimal(1)), "f")
    else:
        text = format(amount.quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN), "f")
    return "R$" + text.replace(".", ",")


def ceiling_cent(value, fraction):
    return (Decimal(str(value)) * Decimal(repr(fraction))).quantize(Decimal("0.01"), rounding=ROUND_CEILING)


def plan_line(cfg, key):
    plans = cfg["plans"][key]
    per, total = money(plans[0][0], True), money(plans[0][1], True)
    if key != "original":
        return key.title() + ": base " + brl(total) + " · recuperação " + brl(money(plans[1][1], True))
    line = "Original: base " + brl(total) + " (5×" + brl(per) + ")"
    for level in range(1, cfg["original_recoveries"] + 1):
        stake = Decimal(ORIGINAL_LEVEL_VALUES[level])
        line += " · recuperação %d = %s (5×%s)" % (level, brl(stake * 5), brl(stake))
    if cfg["original_recoveries"] == 0:
        line += "\nOriginal sem recuperação: " + brl(per) + " por alvo / " + brl(total)
        line += " total; sem reserva de Nv1/Nv2."
    return line


def largest_stake(cfg):
    best = (Decimal(0), "")
    for key in sorted(cfg["active"]):
        if key == "original":
            for level in range(0, cfg["original_recoveries"] + 1):
                amount = Decimal(ORIGINAL_LEVEL_VALUES[level] * 5)
                label = "Original " + ("base" if level == 0 else "recuperação %d" % level)
                if amount > best[0]:
                    best = (amount, label)
            continue
        for level, word in ((0, "base"), (1, "recuperação")):
            amount = money(cfg["plans"][key][level][1], True)
            if amount is not None and amount > best[0]:
                best = (amount, key.title() + " " + word)
    return best


def stop_loss_text(cfg, balance, proven):
    pct = cfg["stop_loss_pct"]
    if cfg["original_zero"]:
        if proven:
            figure = brl(ceiling_cent(balance, pct))
            return "stop-loss de " + figure, figure
        percent = format((Decimal(repr(pct)) * 100).normalize(), "f")
        return "stop-loss de " + percent + "% do saldo comprovado da mesa (saldo não comprovado)", "esse valor"
    anchor = money(cfg["initial_bankroll"]) if cfg["current"] else balance
    if anchor is None or anchor <= 0:
        return "stop-loss: saldo não comprovado", "o valor do stop-loss"
    figure = brl(ceiling_cent(anchor, pct))
    if proven or (cfg["current"] and cfg["bankroll_proven"]):
        return "stop-loss de " + figure, figure
    return ("stop-loss de até " + figure +
            " (saldo não comprovado: valor máximo, recalculado sobre o 1º saldo lido da mesa)", "esse valor")


def confirmation(cfg):
    balance_in, source = cfg["balance"], cfg["source"]
    if cfg["current"] and cfg["bankroll_proven"]:
        balance_in, source = cfg["bankroll"], "lida da mesa"
    balance = money(balance_in)
    proven = balance is not None and source == "lida da mesa"
    keys = sorted(cfg["active"])
    lines = ["O app vai clicar com DINHEIRO REAL na mesa detectada."]
    lines.append("Saldo comprovado: " + brl(balance) + "." if proven else "Saldo não comprovado — aguardando leitura.")
    lines.append("Estratégias: " + ", ".join(keys) + ".")
    lines.append("Esta é a única confirmação desta sessão.")
    lines += [plan_line(cfg, key) for key in keys]
    if cfg["provider"] in ("", "playtech", "evolution", "ezugi"):
        lines.append("Cada aposta só sai se couber no saldo da mesa; sem saldo para a repetição, "
                     "faz a aposta normal no lugar.")
    else:
        lines.append("Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de saldo): nenhuma aposta é feita "
                     "nesta mesa; a missão segue acompanhando os giros.")
    if cfg["cap_override"] is not None:
        figures = ["sem limite" if v is None else brl(money(v, True)) for v in cfg["cap_override"][:2]]
        lines.append("Teto explícito da configuração: " + figures[0] + " por alvo / " + figures[-1] +
                     " total; apostas acima dele são recusadas.")
    lines.append("A sessão só termina por:")
    heading, amount = stop_loss_text(cfg, balance, proven)
    line = "• " + heading + ": a sessão termina quando a perda realizada chegar a " + amount
    largest, label = largest_stake(cfg)
    if largest > 0:
        line += "; a aposta em andamento pode passar desse valor em até " + brl(largest)
        line += " (maior aposta das estratégias ativas: " + label + ")"
    lines.append(line + ";")
    lines.append("• meta de " + brl(cfg["stop_win_amount"]) + ";")
    cap = money(cfg["daily_loss_cap"], True)
    if cap is not None:
        lines.append("• teto de perda diária de " + brl(cap) + ";")
    lines.append("• saldo insuficiente para a aposta normal;")
    lines.append("• Parar.")
    lines.append("Por segurança, também encerram ou pausam a sessão: aposta incerta (Conferir aposta); "
                 "recarga da mesa.")
    lines.append("Ligar as apostas reais?")
    return "\n".join(lines)


STREAK_PLANS = {
    "divu": [[2, 2], [6, 6]],
    "rirudi": [[2, 2], [6, 6]],
    "reraza": [[3, 3], [9, 9]],
    "ardelo": [[2, 4], [6, 12]],
    "rerive": [[2.5, 5], [7.5, 15]],
}
ORIGINAL_PLANS = [[5, 25], [30, 150], [180, 900]]


def config(**kw):
    cfg = {
        "active": [], "original_recoveries": 1, "cap_override": None, "stop_loss_pct": 0.1,
        "stop_win_amount": 100.0, "bankroll": 1500.0, "initial_bankroll": 1500.0, "bankroll_proven": False,
        "original_zero": False, "balance": None, "source": None, "current": False, "provider": "",
        "daily_loss_cap": None,
    }
    cfg.update(kw)
    cfg["plans"] = {k: (ORIGINAL_PLANS if k == "original" else STREAK_PLANS[k]) for k in cfg["active"]}
    return cfg


CONFIGS = [
    # Everything active, a balance read from the table, no session detected yet.
    ("all_six_proven", config(active=["original", "rerive", "ardelo", "reraza", "rirudi", "divu"],
                              balance=1000.0, source="lida da mesa")),
    # A typed balance on a Pragmatic table, an explicit per-target ceiling, a daily cap.
    ("typed_watch_only_cap", config(active=["reraza", "divu"], balance=1234.56, source="digitada",
                                    cap_override=[50.0, None], stop_loss_pct=0.15, stop_win_amount=2.675,
                                    provider="pragmatic", daily_loss_cap=200.0)),
    # The Original without recovery on a proven balance: the session fixes its stop.
    ("original_zero", config(active=["original"], original_recoveries=0, original_zero=True, balance=250.55,
                             source="lida da mesa", stop_win_amount=50.0, provider="playtech")),
    # Real bets switched on again for a running mission whose bankroll is proven.
    ("current_proven", config(active=["divu", "original"], original_recoveries=2, current=True,
                              bankroll_proven=True, bankroll=1499.5, initial_bankroll=1234.56, balance=10.0,
                              source="digitada", provider="evolution", stop_win_amount=0.125)),
]


def value_case(value):
    if value is None:
        return {"kind": "none", "value": ""}
    if isinstance(value, bool):
        return {"kind": "bool", "value": "true" if value else "false"}
    if isinstance(value, int):
        return {"kind": "int", "value": str(value)}
    if isinstance(value, float):
        return {"kind": "float", "value": repr(value)}
    if isinstance(value, Decimal):
        return {"kind": "decimal", "value": str(value)}
    return {"kind": "text", "value": value}


BRL_VALUES = [25, 2.5, 1234.5, Decimal("50.00"), 0, 0.125, 0.135, 2.675, 1.005, 1234.565, Decimal("0.145"),
              Decimal("1E+2"), 1e16, 0.001, 2.999, 0.5, -3, -0.01, None, True, False, "12", float("nan"),
              float("inf"), Decimal("-0.5")]

STOP_LOSS = [(1000.0, 0.1), (123.45, 0.1), (999.99, 0.15), (1234.56, 0.1), (0.01, 0.1), (100, 0.333),
             (1500, 0.05), (250.55, 0.1)]

DAILY_BUDGET = [(200, 33.335), (200, 250), (100, 0.0), (50.5, 0.005), (10, 9.999), (0.3, 0.1), (1000, 999.994)]

PROFIT_LOCK_STEP = [5.0, 0.125, 0.135, 2.675, 1.005, 0.0, 10]

SUMMARY_PROFIT = [-1234.5, 0.0, 1234567.891, -0.004, 2.675, 999.995]


def daily_budget(cap, day_loss):
    budget = (Decimal(repr(float(cap))) - Decimal(repr(float(day_loss)))).quantize(Decimal("0.01"), ROUND_FLOOR)
    return max(Decimal(0), budget)


def main():
    os.makedirs(OUT, exist_ok=True)
    golden = {
        "brl": [dict(value_case(v), expected=brl(v)) for v in BRL_VALUES],
        "stop_loss": [{"bankroll": repr(float(b)), "fraction": repr(f), "expected": str(ceiling_cent(float(b), f))}
                      for b, f in STOP_LOSS],
        "confirmations": [dict(cfg, name=name, expected=confirmation(cfg)) for name, cfg in CONFIGS],
        "daily_budget": [{"cap": repr(float(c)), "day_loss": repr(float(d)), "expected": str(daily_budget(c, d))}
                         for c, d in DAILY_BUDGET],
        "profit_lock_step": [{"step": repr(float(x)),
                              "expected": str(Decimal(repr(float(x))).quantize(Decimal("0.01"), ROUND_HALF_EVEN))}
                             for x in PROFIT_LOCK_STEP],
        "summary_profit": [{"profit": repr(x), "expected": "{:,.2f}".format(x)} for x in SUMMARY_PROFIT],
    }
    with open(os.path.join(OUT, "golden.json"), "w", encoding="utf-8") as f:
        json.dump(golden, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
