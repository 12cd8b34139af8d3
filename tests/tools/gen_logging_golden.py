#!/usr/bin/python3
"""Writes tests/fixtures/startup/logging_golden.json: the lines Python's logging writes
for the program's two line formats, and the files its RotatingFileHandler leaves after
a sequence of records. Run with TZ unset; times are rendered in UTC here."""
import json
import logging
import logging.handlers
import os
import tempfile
import time

os.environ["TZ"] = "UTC"
time.tzset()

FAMILY = ("%(asctime)s [%(levelname)-8s] %(name)s: %(message)s", "%Y-%m-%d %H:%M:%S")
ROOT = ("%(asctime)s - %(levelname)s - %(message)s", None)

def fmt_case(created, level, name, message, fmt):
    rec = logging.LogRecord(name, level, __file__, 1, message, None, None)
    rec.created = created
    rec.msecs = int((created - int(created)) * 1000) + 0.0
    return {
        "created": created, "level": logging.getLevelName(level), "name": name, "message": message,
        "format": fmt[0], "datefmt": fmt[1] or "",
        "expected": logging.Formatter(fmt[0], fmt[1]).format(rec),
    }

base = 1740837909.0  # 2025-03-01 14:05:09 UTC
cases = [
    fmt_case(base, logging.INFO, "Kvaro", "Logging inicializado: console=INFO, arquivo=DEBUG", FAMILY),
    fmt_case(base + 0.5, logging.DEBUG, "Kvaro.Platform", "tela 1920x1080", FAMILY),
    fmt_case(base + 61.999, logging.WARNING, "Kvaro.Update", "versão nova: ação ✓", FAMILY),
    fmt_case(base, logging.ERROR, "Kvaro", "", FAMILY),
    fmt_case(base, logging.CRITICAL, "Kvaro", "Exceção não tratada", FAMILY),
    fmt_case(base + 0.123, logging.INFO, "core.screen_capture", "captura 50% pronta", ROOT),
    fmt_case(base + 0.9999, logging.WARNING, "root", "a - b", ROOT),
]

def rotation_case(max_bytes, backup_count, messages):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "kvaro.log")
        h = logging.handlers.RotatingFileHandler(path, maxBytes=max_bytes, backupCount=backup_count,
                                                 encoding="utf-8")
        h.setFormatter(logging.Formatter("%(message)s"))
        for m in messages:
            h.handle(logging.LogRecord("Kvaro", logging.INFO, __file__, 1, m, None, None))
        h.close()
        files = {}
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), encoding="utf-8", newline="") as f:
                files[name] = f.read()
        return {"max_bytes": max_bytes, "backup_count": backup_count, "messages": messages, "files": files}

msgs = ["linha %02d %s" % (i, "ção" * (i % 4)) for i in range(40)]
rotations = [
    rotation_case(120, 3, msgs),
    rotation_case(64, 2, msgs[:12]),
    rotation_case(10, 3, ["uma linha mais longa que o limite", "outra"]),
]

out = os.path.join(os.path.dirname(__file__), "..", "fixtures", "startup", "logging_golden.json")
with open(out, "w", encoding="utf-8") as f:
    json.dump({"formats": cases, "rotations": rotations}, f, ensure_ascii=False, indent=1)
    f.write("\n")
