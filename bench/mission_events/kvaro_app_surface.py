#!/usr/bin/env python3
"""The public surface of the window class, counted by the compiler.

Usage: bench/mission_events/kvaro_app_surface.py [source folder]   (default: this repository)

Parses src/gui/app/kvaro_app.hpp with clang's AST dump and prints:
  lines            the header's line count (wc -l)
  public_fields    non-static data members declared public in KvaroApp
  public_fields_widgets  those of them whose type names a tk:: widget (or a container of them)
  public_underscore      distinct public member names (fields and methods) that start with "_"
  virtual_methods  methods of KvaroApp declared virtual (the destructor excluded)
"""
import json
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
header = root / "src/gui/app/kvaro_app.hpp"
cmd = ["clang++", "-std=c++20", "-fsyntax-only", "-x", "c++", f"-I{root / 'src'}", "-I/usr/include/tcl",
       "-isystem", "/usr/include/opencv4", "-Xclang", "-ast-dump=json", "-Xclang", "-ast-dump-filter=KvaroApp",
       str(header)]
out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
decoder = json.JSONDecoder()
cls = None
pos = 0
while pos < len(out):
    while pos < len(out) and out[pos].isspace():
        pos += 1
    if pos >= len(out):
        break
    node, pos = decoder.raw_decode(out, pos)
    if node.get("kind") == "CXXRecordDecl" and node.get("name") == "KvaroApp" and node.get("completeDefinition"):
        cls = node
if cls is None:
    sys.exit("KvaroApp's definition not found")

access = "private"  # a class starts private
fields = widgets = virtuals = 0
underscore = set()
for n in cls.get("inner", []):
    kind = n.get("kind")
    if kind == "AccessSpecDecl":
        access = n["access"]
        continue
    if n.get("isImplicit"):
        continue
    name = n.get("name", "")
    if kind == "FieldDecl":
        if access == "public":
            fields += 1
            if "tk::" in n["type"]["qualType"]:
                widgets += 1
            if name.startswith("_"):
                underscore.add(name)
    elif kind in ("CXXMethodDecl", "CXXDestructorDecl"):
        if n.get("virtual") and kind == "CXXMethodDecl":
            virtuals += 1
        if access == "public" and name.startswith("_"):
            underscore.add(name)
    elif kind == "VarDecl" and access == "public" and name.startswith("_"):
        underscore.add(name)

lines = sum(1 for _ in header.open(encoding="utf-8"))
print(f"lines {lines}")
print(f"public_fields {fields}")
print(f"public_fields_widgets {widgets}")
print(f"public_underscore {len(underscore)}")
print(f"virtual_methods {virtuals}")
