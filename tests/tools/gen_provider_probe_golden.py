#!/usr/bin/python3
"""Writes tests/fixtures/providers/provider_probe_golden.json: provider probe
snapshots and the artifacts their sanitization must give, hashed here with
Python's json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=True)
and hashlib.sha256, so the C++ hashes are checked against Python's.

Run with Debian's /usr/bin/python3 from the project root."""
import hashlib
import json
import re

KNOWN = ("playtech", "skywind", "ezugi", "pragmatic", "evolution")
ALLOWED = ("id", "class", "role", "aria-disabled", "data-role", "data-chip-value", "data-bet-spot-id",
           "data-testid", "data-test-id", "data-automation-locator", "data-automationlocator",
           "data-automationLocator", "data-semantic-locator", "data-kvaro-locator")
SENSITIVE = ("authorization", "bearer", "cookie", "credential", "password", "secret", "session", "token")
PRIVATE = ("account", "balance", "bankroll", "credit", "customer", "email", "funds", "login", "mail", "phone",
           "player", "profile", "user", "wallet")
CONSERVATIVE = SENSITIVE + PRIVATE + (
    "conta", "saldo", "banca", "fundos", "credito", "credencial", "senha", "segredo", "usuario", "cliente",
    "jogador", "perfil", "telefone", "auth", "api-key", "apikey", "access-key", "accesskey", "jwt", "csrf", "nonce",
    "cpf", "cnpj", "ssn", "tax-id", "taxid", "documento", "currency", "moeda", "brl", "usd", "eur")
EMAIL = re.compile(r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}")
LOCATOR = re.compile(r"[A-Za-z0-9_.:-]{1,160}")


def sensitive(value):
    if not isinstance(value, str):
        return True
    folded = value.casefold()
    if any(m in folded for m in CONSERVATIVE) or EMAIL.search(value) or "r$" in folded:
        return True
    return any(c in value for c in "$\u20ac\u00a3\u00a5")


def safe_name(value):
    if not isinstance(value, str) or len(value) > 80 or value not in ALLOWED or sensitive(value):
        return None
    folded = value.casefold()
    if folded.startswith("data-") and any(m in folded for m in PRIVATE):
        return None
    return value


def safe_value(value):
    if not isinstance(value, str) or not LOCATOR.fullmatch(value) or sensitive(value):
        return None
    return value


def opaque(value, fallback):
    text = fallback if value is None else (value if isinstance(value, str) else str(value))
    return "sha256:" + hashlib.sha256(text.encode("utf-8", "replace")).hexdigest()[:24]


def canonical(hint):
    # The golden hints are provider keys or texts naming none: the registry's
    # token search plays no part here.
    text = "" if not hint else str(hint)
    text = text.strip().lower()
    return text if text in KNOWN else ""


def sanitize(snapshot, provider, sample_id):
    pages = []
    for p, page in enumerate(snapshot.get("pages") or []):
        frames = []
        for f, frame in enumerate(page.get("frames") or []):
            signals, geometry = [], {}
            for r, raw in enumerate(frame.get("signals") or []):
                if not isinstance(raw, dict):
                    continue
                name, value = safe_name(raw.get("name")), safe_value(raw.get("value"))
                if name is None or value is None:
                    continue
                gi = raw.get("geometry_index")
                key = ("element", gi) if isinstance(gi, int) and not isinstance(gi, bool) else ("signal", r)
                geometry.setdefault(key, len(geometry))
                signals.append({"attribute_name": name, "attribute_value": value, "geometry_index": geometry[key],
                                "visible": raw.get("visible") is True, "enabled": raw.get("enabled") is True,
                                "hit_test": raw.get("hit_test") is True})
            signals.sort(key=lambda s: (s["attribute_name"], s["attribute_value"], s["geometry_index"],
                                        s["visible"], s["enabled"], s["hit_test"]))
            frames.append({"frame_id": opaque(frame.get("frame_id"), "frame-%d-%d" % (p, f)),
                           "provider_hint": canonical(frame.get("provider_hint")), "signals": signals})
        pages.append({"page_id": opaque(page.get("page_id"), "page-%d" % p), "frames": frames})
    artifact = {"schema_version": 1, "expected_provider": provider, "sample_id": sample_id, "pages": pages,
                "observed_monotonic_ns": snapshot.get("observed_monotonic_ns") or 0}
    text = json.dumps(artifact, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    artifact["artifact_sha256"] = hashlib.sha256(text.encode("utf-8")).hexdigest()
    return artifact


def sig(name, value, gi=None, visible=True, enabled=True, hit_test=True):
    s = {"name": name, "value": value, "visible": visible, "enabled": enabled, "hit_test": hit_test}
    if gi is not None:
        s["geometry_index"] = gi
    return s


def big_frame():
    signals = []
    for i in range(200):
        signals.append(sig("data-automationLocator", "betPlace.spot-%d" % (i % 37), gi=i // 3,
                           visible=i % 5 != 0, hit_test=i % 7 != 0))
        if i % 50 == 0:
            signals.append(sig("data-testid", "player-%d" % i, gi=i // 3))  # dropped: "player"
    return {"frame_id": "big", "provider_hint": "playtech", "signals": signals}


CASES = [
    ("empty snapshot", {}, "playtech", "empty-1"),
    ("playtech table", {
        "observed_monotonic_ns": 123456789012345,
        "pages": [
            {"page_id": "https://casino.example/lobby?session=abc", "frames": [
                {"frame_id": "main", "provider_hint": None, "signals": []},
                {"frame_id": "https://table.example/game?token=x", "provider_hint": " PLAYTECH ", "signals": [
                    sig("data-automationLocator", "chipsPanel.chip500", gi=41),
                    sig("class", "chip", gi=41, hit_test=1),
                    sig("data-automationLocator", "betPlace.spots50x50-red", gi=7),
                    sig("data-automationLocator", "betPlace.spots50x50-red", gi=7),
                    None, 5, "text",
                    sig("ID", "x", gi=9),
                    sig("data-automationlocator", "betPlace.column-1", visible="true"),
                    sig("data-automationLocator", "STRAIGHT_UP:17", gi=True),
                    sig("data-automationLocator", "x" * 161, gi=1),
                    sig("data-role", "betSpotPlayer", gi=2),
                    sig("role", "button", gi=3.0),
                ]},
            ]},
            {"frames": [{"provider_hint": "authentic", "signals": [sig("data-semantic-locator", "semantic.chip.5")]}]},
            {"page_id": 7, "frames": []},
            {"page_id": "", "frames": [{"frame_id": "7", "provider_hint": 0}]},
        ]}, "playtech", "pt-sample-01"),
    ("evolution frames", {
        "observed_monotonic_ns": 9223372036854775807,
        "pages": [{"page_id": "p", "frames": [
            {"frame_id": "f%d" % k, "provider_hint": "evolution", "signals": [
                sig("data-bet-spot-id", "from1to18", gi=k),
                sig("data-chip-value", "25", gi=k + 1, visible=False),
                sig("data-semantic-locator", "evolution.chip.5"),
                sig("data-semantic-locator", "evolution.chip.5"),
            ]} for k in range(3)]}]}, "evolution", "evo.0-a_b"),
    ("large frame", {"pages": [{"page_id": "big", "frames": [big_frame()]}]}, "pragmatic", "large"),
]


def main():
    rows = []
    for name, snapshot, provider, sample_id in CASES:
        rows.append({"name": name, "snapshot": snapshot, "expected_provider": provider, "sample_id": sample_id,
                     "artifact": sanitize(snapshot, provider, sample_id)})
    with open("tests/fixtures/providers/provider_probe_golden.json", "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
