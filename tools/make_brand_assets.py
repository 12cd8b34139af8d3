#!/usr/bin/python3
"""Draws Kvaro's brand pictures and moment sounds into resources/assets.

Run with Debian's python3 (PIL and numpy): /usr/bin/python3 tools/make_brand_assets.py
The outputs are committed; the build only copies them.
  kvaro_mark_lg.png  512x300 emblem on a wide canvas (the splash ember draws its frames
                     from it at 200 pixels wide, which leaves room for the splash's lines)
  kvaro_mark.png     128x128 emblem (window and compact headers)
  kvaro_logo.png     emblem and name side by side
  sounds/meta.wav    rising two-tone chime (goal moment)
  sounds/stop.wav    falling two-tone chime (stop moment)
"""
import math
import os
import struct
import wave

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "resources", "assets")
BRAND = (255, 10, 68)
WINE = (61, 8, 23)
NIGHT = (13, 17, 32)
GOLD = (250, 204, 21)


def emblem(size):
    """A night-blue coin with a crimson ring, eight pocket ticks and a flame."""
    k = 4  # drawn large, reduced for smooth edges
    s = size * k
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pad = s * 0.04
    d.ellipse([pad, pad, s - pad, s - pad], fill=BRAND + (255,))
    ring = s * 0.09
    d.ellipse([pad + ring, pad + ring, s - pad - ring, s - pad - ring], fill=NIGHT + (255,))
    c = s / 2
    r_out = s / 2 - pad - ring * 0.25
    r_in = r_out - ring * 0.5
    for i in range(8):
        a = i * math.pi / 4 + math.pi / 8
        w = 0.09
        pts = [
            (c + r_in * math.cos(a - w), c + r_in * math.sin(a - w)),
            (c + r_out * math.cos(a - w), c + r_out * math.sin(a - w)),
            (c + r_out * math.cos(a + w), c + r_out * math.sin(a + w)),
            (c + r_in * math.cos(a + w), c + r_in * math.sin(a + w)),
        ]
        d.polygon(pts, fill=WINE + (255,))
    # The flame: an outer crimson tongue and an inner golden core.
    def flame(scale, color, lift):
        h = s * 0.52 * scale
        w = s * 0.30 * scale
        top = (c, c - h * 0.62 - lift)
        pts = []
        for t in np.linspace(0, math.pi, 40):
            x = c - w / 2 * math.cos(t)
            y = c + h * 0.30 - (w / 2) * math.sin(t) * 0.9 - lift
            pts.append((x, y))
        right = [(c + w * 0.48, c - h * 0.05 - lift), (c + w * 0.18, c - h * 0.30 - lift), top,
                 (c - w * 0.10, c - h * 0.28 - lift), (c - w * 0.48, c - h * 0.05 - lift)]
        d.polygon(pts[::-1] + right, fill=color + (255,))
    flame(1.0, BRAND, 0)
    flame(0.55, GOLD, -s * 0.05)
    img = img.resize((size, size), Image.LANCZOS)
    return img


def logo(height):
    mark = emblem(height)
    font_path = os.path.join(ROOT, "node_modules", "@expo-google-fonts", "bebas-neue", "400Regular",
                             "BebasNeue_400Regular.ttf")
    if not os.path.exists(font_path):
        font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
    font = ImageFont.truetype(font_path, int(height * 0.72))
    text = "KVARO"
    probe = ImageDraw.Draw(Image.new("RGBA", (1, 1)))
    box = probe.textbbox((0, 0), text, font=font)
    tw, th = box[2] - box[0], box[3] - box[1]
    gap = int(height * 0.18)
    img = Image.new("RGBA", (height + gap + tw + gap, height), (0, 0, 0, 0))
    img.alpha_composite(mark, (0, 0))
    d = ImageDraw.Draw(img)
    d.text((height + gap - box[0], (height - th) // 2 - box[1]), text, font=font, fill=(255, 255, 255, 255))
    return img


def chime(path, freqs, seconds=0.42, rate=22050):
    n = int(seconds * rate)
    t = np.arange(n) / rate
    half = n // len(freqs)
    out = np.zeros(n)
    for i, f in enumerate(freqs):
        seg = slice(i * half, n if i == len(freqs) - 1 else (i + 1) * half)
        tt = t[seg] - t[seg][0]
        env = np.exp(-tt * 7.0) * np.minimum(1.0, tt / 0.006)
        out[seg] = env * (np.sin(2 * math.pi * f * tt) + 0.25 * np.sin(4 * math.pi * f * tt))
    out = out / np.max(np.abs(out)) * 0.6
    data = (out * 32767).astype("<i2").tobytes()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def main():
    os.makedirs(ASSETS, exist_ok=True)
    wide = Image.new("RGBA", (512, 300), (0, 0, 0, 0))
    wide.alpha_composite(emblem(300), (106, 0))
    wide.save(os.path.join(ASSETS, "kvaro_mark_lg.png"))
    emblem(128).save(os.path.join(ASSETS, "kvaro_mark.png"))
    logo(160).save(os.path.join(ASSETS, "kvaro_logo.png"))
    chime(os.path.join(ASSETS, "sounds", "meta.wav"), [880.0, 1318.5])
    chime(os.path.join(ASSETS, "sounds", "stop.wav"), [659.3, 440.0])


if __name__ == "__main__":
    main()
