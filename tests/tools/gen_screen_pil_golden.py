#!/usr/bin/python3
"""Writes the reference outputs of the classic image library for the screen-reading
image operations (resampling, grey, auto-contrast, blur, sharpen, change thumbnail)
into tests/fixtures/screen/pil/. Run with Debian's python3 (python3-pil, numpy)."""
import hashlib
import json
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont, ImageOps

OUT = os.path.join(os.path.dirname(__file__), "..", "fixtures", "screen", "pil")
os.makedirs(OUT, exist_ok=True)
rng = np.random.default_rng(20261217)

inputs = {}
inputs["noise"] = Image.fromarray(rng.integers(0, 256, (29, 37, 3), dtype=np.uint8), "RGB")
g = np.zeros((40, 52, 3), dtype=np.uint8)
for y in range(40):
    for x in range(52):
        g[y, x] = (x * 5 % 256, y * 6 % 256, (x * y) % 256)
inputs["gradient"] = Image.fromarray(g, "RGB")
pocket = Image.new("RGB", (45, 45), (200, 20, 30))
d = ImageDraw.Draw(pocket)
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 26)
d.text((6, 7), "27", fill=(255, 255, 255), font=font)
inputs["pocket"] = pocket
inputs["small"] = Image.fromarray(rng.integers(0, 256, (7, 5, 3), dtype=np.uint8), "RGB")

cases = []
for name, img in inputs.items():
    img.save(os.path.join(OUT, f"in_{name}.png"))
    w, h = img.size
    sizes = [(16, 16), (60, 60), (w * 3, h * 3), (max(1, w // 2), h + 7), (128, 96)]
    for flt_name, flt in (("bilinear", Image.BILINEAR), ("bicubic", Image.BICUBIC), ("lanczos", Image.LANCZOS)):
        for (tw, th) in sizes:
            out = f"{name}_{flt_name}_{tw}x{th}.png"
            img.resize((tw, th), flt).save(os.path.join(OUT, out))
            cases.append({"op": "resize", "input": f"in_{name}.png", "filter": flt_name, "w": tw, "h": th, "out": out})
    grey = img.convert("L")
    grey.save(os.path.join(OUT, f"{name}_grey.png"))
    cases.append({"op": "grey", "input": f"in_{name}.png", "out": f"{name}_grey.png"})
    for cut in (0, 3, 5):
        out = f"{name}_autocontrast{cut}.png"
        ImageOps.autocontrast(grey, cutoff=cut).save(os.path.join(OUT, out))
        cases.append({"op": "autocontrast", "input": f"{name}_grey.png", "cutoff": cut, "out": out})
    for radius in (0.5, 1.5):
        out = f"{name}_blur{radius}.png"
        grey.filter(ImageFilter.GaussianBlur(radius)).save(os.path.join(OUT, out))
        cases.append({"op": "blur", "input": f"{name}_grey.png", "radius": radius, "out": out})
    out = f"{name}_sharpen.png"
    grey.filter(ImageFilter.SHARPEN).save(os.path.join(OUT, out))
    cases.append({"op": "sharpen", "input": f"{name}_grey.png", "out": out})
    thumb = img.resize((16, 16), Image.BICUBIC).convert("L")
    cases.append({"op": "thumbnail", "input": f"in_{name}.png",
                  "md5": hashlib.md5(thumb.tobytes()).hexdigest(), "values": list(thumb.tobytes())})

with open(os.path.join(OUT, "cases.json"), "w") as f:
    json.dump(cases, f, indent=1)
print(len(cases), "cases")
