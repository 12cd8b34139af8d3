#!/usr/bin/python3
"""Writes calibration files as Python's json module writes them (indent 2, ASCII
escapes) into tests/fixtures/screen/calibration/."""
import json
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "fixtures", "screen", "calibration")
os.makedirs(OUT, exist_ok=True)
DENOMS = ["0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"]


def region(x=0, y=0, w=100, h=100, name=""):
    return {"x": x, "y": y, "width": w, "height": h, "name": name}


def point(x=0, y=0, name=""):
    return {"x": x, "y": y, "name": name}


def default():
    return {
        "roi_result": region(name="resultado"),
        "roi_result_previous": region(name="resultado_anterior"),
        "delay_after_result": 3.0,
        "bets_open_min_delay": 0.5,
        "bets_open_timeout": 8.0,
        "bets_open_fallback_delay": 1.5,
        "chips": {d: point(name="ficha_" + d) for d in DENOMS},
        "bet_chip": "5",
        "max_chip_clicks": 40,
        "double_streets": {k: point(name="linha_" + k.replace("-", "_"))
                           for k in ["4-9", "10-15", "16-21", "22-27", "28-33"]},
        "dozens": {"1-12": point(name="duzia_1"), "13-24": point(name="duzia_2"), "25-36": point(name="duzia_3")},
        "columns": {"col_1": point(name="coluna_1"), "col_2": point(name="coluna_2"), "col_3": point(name="coluna_3")},
        "red_position": point(name="vermelho"),
        "black_position": point(name="preto"),
        "low_position": point(name="baixo_1_18"),
        "high_position": point(name="alto_19_36"),
        "even_position": point(name="par"),
        "odd_position": point(name="impar"),
        "confirm_bet": point(name="confirmar"),
        "clear_bet": point(name="limpar"),
        "target_window_title": "",
        "require_active_window": True,
        "number_templates": {},
        "auto_collect_templates": True,
        "min_spin_interval": 15.0,
        "roi_change_threshold": 0.1,
        "roi_prev_change_threshold": 0.15,
        "is_calibrated": False,
        "last_calibration": "",
    }


def custom():
    c = default()
    c["roi_result"] = region(812, 144, 48, 45, "resultado")
    c["roi_result_previous"] = region(870, 150, 30, 30, "anterior ✓")
    c["delay_after_result"] = 2.25
    c["chips"] = {"20": point(400, 900, "ficha_20"), "5": point(350, 900, "ficha_5")}
    c["bet_chip"] = "20"
    c["max_chip_clicks"] = 12
    c["dozens"] = {}
    c["red_position"] = point(-20, 700, "vermelho")
    c["target_window_title"] = "Roleta Ao Vivo — Cassino Ação 😀"
    c["require_active_window"] = False
    c["number_templates"] = {"7": "num_7_0.png", "ç": "é"}
    c["min_spin_interval"] = 1e-05
    c["roi_change_threshold"] = 0.125
    c["is_calibrated"] = True
    c["last_calibration"] = "2026-03-01 14:05:09"
    return c


for name, data in (("default", default()), ("custom", custom())):
    with open(os.path.join(OUT, name + ".json"), "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, ensure_ascii=True)
print("ok")
