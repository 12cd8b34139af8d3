#!/usr/bin/python3
"""Writes tests/fixtures/providers/capability_map_golden.json and
tests/fixtures/plan/plan_contract_golden.json: canonical texts of capability
map payloads and plan contract payloads, and their SHA-256, made with Python's
json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=True,
allow_nan=False) and hashlib.sha256, so the C++ writer is checked against
Python's float layout ("100.0", "1e-05", "-0.0") and integer digits.

Run with Debian's /usr/bin/python3 from the project root."""
import hashlib
import json

FINGERPRINT = "0123456789abcdef" * 4


def canonical(payload):
    return json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=True, allow_nan=False)


def target(locator, x, y, w, h):
    return {"box": {"height": float(h), "width": float(w), "x": float(x), "y": float(y)},
            "hit_test": True, "locator": locator, "visible": True}


def map_payload(chips, targets, failures, observed, viewport=(1280, 720, 1.0)):
    return {
        "chips": [{"target": target(*t), "value": v} for v, t in chips],
        "failures": [{"capability": cap, "code": code} for code, cap in failures],
        "identity": {"frame_id": "F1", "page_id": "P1", "provider": "playtech",
                     "structural_fingerprint": FINGERPRINT, "table_id": "T1"},
        "observed_monotonic_ns": observed,
        "targets": [{"key": k, "target": target(*t)} for k, t in targets],
        "viewport": {"device_scale_factor": float(viewport[2]), "height": viewport[1], "width": viewport[0]},
    }


def case(name, payload):
    text = canonical(payload)
    return {"name": name, "text": text, "sha256": hashlib.sha256(text.encode("ascii")).hexdigest()}


RED = ("betPlace.spots50x50-red", 100.5, 200, 40, 30.25)
CHIP5 = ("chipsPanel.chip500", 10, 650, 32, 32)

maps = [
    # The worked example of the map's canonical text.
    case("worked_example", map_payload([("5.00", CHIP5)], [("color.red", RED)], [], 123456789)),
    # Exponent layout below 0.0001 and negative zero.
    case("tiny_and_negative_zero", map_payload(
        [("0.50", ("chip.small", 0.00001, -0.0, 0.015, 1e-2))],
        [("color.red", ("spot.red", -0.0, 0.0001, 1279.5, 719.999))], [], 0)),
    # Two chips, targets in key order, failures by code then capability,
    # the largest observation time and a fractional device scale.
    case("full", map_payload(
        [("0.50", ("chip.c050", 1, 2, 3, 4)), ("1000000.00", ("chip.c1m", 5, 6, 7, 8))],
        [("column.1", ("spot.c1", 10, 20, 30, 40)), ("dozen.2", ("spot.d2", 1e-05, 1.5e-05, 1279, 719))],
        [("chip_missing", "chip.5.00"), ("target_missing", "color.black"), ("target_missing", "color.red")],
        2**63 - 1, viewport=(1280, 720, 1.25))),
]

contract = {"amount_per_target": "5.00", "chip_sequence": [["5", 1]], "level": 0,
            "semantic_targets": ["street.4-9", "street.10-15", "street.16-21", "street.22-27", "street.28-33"],
            "strategy": "original", "total_amount": "25.00"}
contracts = [
    case("original_level_0", contract),
    case("ardelo_no_level", {"amount_per_target": "12.00", "chip_sequence": [["5", 2], ["1", 2]], "level": None,
                             "semantic_targets": ["dozen.3", "dozen.1"], "strategy": "ardelo",
                             "total_amount": "24.00"}),
    # A plan payload: texts with every character of the locator alphabet.
    case("plan_payload", {"capability_map_sha256": "a" * 64, "contract_sha256": "b" * 64,
                          "physical_chip_locators": ["chip:5_A-z.0"],
                          "physical_locator_sequence": ["chip:5_A-z.0", "spot.red"],
                          "physical_target_locators": ["spot.red"], "signal_id": "compiled:" + "c" * 32}),
]

with open("tests/fixtures/providers/capability_map_golden.json", "w", encoding="ascii") as out:
    json.dump(maps, out, indent=1)
    out.write("\n")
with open("tests/fixtures/plan/plan_contract_golden.json", "w", encoding="ascii") as out:
    json.dump(contracts, out, indent=1)
    out.write("\n")
