#!/usr/bin/env python3
"""The public surface of the window class and of its parts' classes, counted by the compiler.

Usage: bench/mission_events/kvaro_app_surface.py [source folder]   (default: this repository)

Parses each class's header with clang's AST dump and prints, for KvaroApp
(src/gui/app/kvaro_app.hpp) and then for each part's class (MainScreen, CompactView,
Reactions) under a "<Class>:" heading:
  lines            the header's line count (wc -l)
  public_fields    non-static data members declared public in the class
  public_fields_widgets  those of them whose type names a tk:: widget (or a container of them)
  public_underscore      distinct public member names (fields and methods) that start with "_"
  virtual_methods  methods of the class declared virtual (the destructor excluded)
A part whose class is not in its header yet is reported as "not built". KvaroApp's
figures come first and without a heading, as they always have.
"""
import json
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
CLASSES = [
    ("KvaroApp", "src/gui/app/kvaro_app.hpp"),
    ("MainScreen", "src/gui/main_screen/main_screen.hpp"),
    ("CompactView", "src/gui/compact/compact_view.hpp"),
    ("Reactions", "src/gui/reactions/reactions.hpp"),
]


def find_class(name, header):
    cmd = ["clang++", "-std=c++20", "-fsyntax-only", "-x", "c++", f"-I{root / 'src'}", "-I/usr/include/tcl",
           "-isystem", "/usr/include/opencv4", "-Xclang", "-ast-dump=json", "-Xclang", f"-ast-dump-filter={name}",
           str(header)]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    decoder = json.JSONDecoder()
    found = None
    pos = 0
    while pos < len(out):
        while pos < len(out) and out[pos].isspace():
            pos += 1
        if pos >= len(out):
            break
        node, pos = decoder.raw_decode(out, pos)
        if node.get("kind") == "CXXRecordDecl" and node.get("name") == name and node.get("completeDefinition"):
            found = node
    return found


def surface(cls):
    access = "private" if cls.get("tagUsed", "class") == "class" else "public"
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
    return fields, widgets, len(underscore), virtuals


for index, (name, rel) in enumerate(CLASSES):
    header = root / rel
    indent = "" if index == 0 else "  "
    if index > 0:
        print(f"{name}:")
    cls = find_class(name, header) if header.exists() else None
    if cls is None:
        if index == 0:
            sys.exit(f"{name}'s definition not found")
        print(f"{indent}not built")
        continue
    fields, widgets, underscore, virtuals = surface(cls)
    lines = sum(1 for _ in header.open(encoding="utf-8"))
    print(f"{indent}lines {lines}")
    print(f"{indent}public_fields {fields}")
    print(f"{indent}public_fields_widgets {widgets}")
    print(f"{indent}public_underscore {underscore}")
    print(f"{indent}virtual_methods {virtuals}")
