#!/usr/bin/python3
"""Writes the per-user settings file as json.dump(indent=2, ensure_ascii=False) writes it,
for a payload with every known key, an unknown key and non-ASCII text."""
import json
import os

payload = {
    "bet_start_url": "https://exemplo.com.br/cassino/ao-vivo",
    "one_click_limits_saved": True,
    "sound_on_goal_stop": False,
    "strategy_tuning": {
        "version": 1,
        "fields": {
            "divu_consecutive": 7, "divu_base_unit": 2.5,
            "rirudi_consecutive": 5, "rirudi_base_unit": 5.0,
            "reraza_consecutive": 15, "reraza_base_unit": 1.0,
            "ardelo_consecutive": 10, "ardelo_base_unit": 1234.5,
            "rerive_consecutive": 3, "rerive_base_unit": 5.0,
            "recovery_level": 0, "recovery_wait": 1440,
        },
        "active_strategies": ["ardelo", "divu", "original"],
    },
    "anotação": "mesa São Paulo ✓",
    "vazio": {},
    "lista_vazia": [],
}

out = os.path.join(os.path.dirname(__file__), "..", "fixtures", "user_settings", "settings_golden.json")
with open(out, "w", encoding="utf-8", newline="\n") as f:
    json.dump(payload, f, indent=2, ensure_ascii=False)
