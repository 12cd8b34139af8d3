#!/usr/bin/python3
"""Renders result-region captures of roulette tables for the recognition tests and
benchmarks, with Debian's fonts, PIL and numpy.

Four table styles (badge, tile, strip cell, ring over moving video) at 100/125/150 %
display scale, in normal and highlighted states, with JPEG, blur, shift,
brightness/contrast, noise and partial overlays, plus empty and mid-transition
captures. For every style and scale it also writes a template folder the way the
template store names its files (num_<n>_<i>.png, the region image as captured).

Every table also gets the numberless pocket placeholder its site shows between rounds
or before the first result: the badge, tile, cell or ring without digits, in a dark and
a grey fill, flat and with a faint gradient, with and without the fresh-result glow,
clean and under every disturbance (state "placeholder"). They are drawn after
everything else from their own random stream, so adding them changed no other file.

  gen_screen_recognition_set.py OUT_DIR [--sample] [--templates-per-number N]
  gen_screen_recognition_set.py OUT_DIR --transitions-of SET_DIR [--per-table N] [--seed S]

The smallest badge some tables show (24 px at 100 %, the "smallbadge" table) comes
last, every image from a random stream of its own named by the file, so the committed
sample holds byte-identical copies of the full set's images and adding it changed no
other file.

After them come captures of every number moved 3 or 4 px (variant "shift4", full set
only), again each from its own stream.

--sample writes the small committed set (two styles, one scale, fewer variants, plus
the placeholders of every style and scale with those tables' templates, and of the
small badge its templates, its placeholders and the captures in SMALL_SAMPLE); the
committed one is made with --sample --templates-per-number 3.

The shift moves a capture by up to 2 px each way, about 6 % of a 32 px region: what a
page that scrolled or re-laid out a little shows inside a region calibrated before.
OUT_DIR/manifest.csv lists: file,style,scale,state,variant,expected (-1: no number).

--transitions-of SET_DIR --per-table N instead writes N fresh transitions of every
table SET_DIR holds (two numbers blended at 35 to 65 %, as the set draws its own), from
a stream of their own named by --seed, the table and the capture's index, into
OUT_DIR/captures/<table>/transition_<k>_<a>_<b>_<w>.png (a: the number drawn at 1 - w,
b: at w, w in percent), with OUT_DIR/templates/<table> linked to SET_DIR's: numberless
captures no limit or setting was chosen on."""
import argparse
import csv
import io
import os
import random
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageEnhance, ImageFilter, ImageFont

REDS = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SANS = "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"
BASE = 32  # region side at 100 %
SMALL_BASE = 24  # region side of the small badge at 100 %
# Captures of the small badge the committed sample holds besides its placeholders
# (file names inside captures/smallbadge_<scale>/).
SMALL_SAMPLE = {
    100: [f"{n}_normal_clean.png" for n in range(37)],
    125: [],
    150: [],
}


def pocket_rgb(n):
    if n == 0:
        return (20, 150, 60)
    return (192, 22, 32) if n in REDS else (28, 28, 30)


def video_background(size, rng):
    """Moving table video: a soft gradient with blobs that differ per capture."""
    y, x = np.mgrid[0:size, 0:size]
    phase = rng.uniform(0, 6.28)
    base = 60 + 25 * np.sin(x / size * 3 + phase) + 20 * np.cos(y / size * 2 + phase)
    arr = np.stack([base * 0.6, base * 0.9, base * 0.7], axis=-1)
    arr += rng.normal(0, 4, arr.shape)
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")


def draw_text_centered(d, box, text, font, fill):
    l, t, r, b = d.textbbox((0, 0), text, font=font)
    w, h = r - l, b - t
    x = box[0] + (box[2] - box[0] - w) / 2 - l
    y = box[1] + (box[3] - box[1] - h) / 2 - t
    d.text((x, y), text, font=font, fill=fill)


def render(style, n, size, highlighted, rng):
    """One clean capture; n None draws the empty region."""
    if style == "badge":
        img = Image.new("RGB", (size, size), (14, 40, 24))
        d = ImageDraw.Draw(img)
        m = max(1, size // 16)
        if n is not None:
            d.ellipse((m, m, size - m - 1, size - m - 1), fill=pocket_rgb(n),
                      outline=(240, 200, 60) if highlighted else (200, 200, 200), width=max(1, size // 14))
            font = ImageFont.truetype(BOLD, int(size * (0.42 if n > 9 else 0.5)))
            draw_text_centered(d, (0, 0, size, size), str(n), font, (255, 255, 255))
    elif style == "tile":
        img = Image.new("RGB", (size, size), (10, 10, 12))
        d = ImageDraw.Draw(img)
        if n is not None:
            colour = pocket_rgb(n)
            if highlighted:
                colour = tuple(min(255, int(c * 1.35) + 20) for c in colour)
            d.rectangle((1, 1, size - 2, size - 2), fill=colour)
            font = ImageFont.truetype(SANS, int(size * 0.5))
            draw_text_centered(d, (0, 0, size, size), str(n), font, (250, 250, 250))
    elif style == "strip":
        img = Image.new("RGB", (size, size), (30, 32, 38) if not highlighted else (70, 70, 90))
        d = ImageDraw.Draw(img)
        if n is not None:
            colour = {0: (60, 210, 90)}.get(n, (235, 60, 60) if n in REDS else (235, 235, 235))
            font = ImageFont.truetype(BOLD, int(size * 0.52))
            draw_text_centered(d, (0, 0, size, size), str(n), font, colour)
            if highlighted:
                d.line((size // 5, size - 3, size - size // 5, size - 3), fill=(240, 200, 60), width=2)
    elif style == "ring":
        img = video_background(size, rng)
        d = ImageDraw.Draw(img)
        if n is not None:
            w = max(2, size // 9)
            d.ellipse((2, 2, size - 3, size - 3), outline=pocket_rgb(n) if n else (20, 200, 80), width=w)
            if highlighted:
                d.ellipse((0, 0, size - 1, size - 1), outline=(255, 230, 120), width=1)
            font = ImageFont.truetype(BOLD, int(size * (0.38 if n > 9 else 0.46)))
            draw_text_centered(d, (0, 0, size, size), str(n), font, (255, 255, 255))
    else:
        raise ValueError(style)
    return img


PLACEHOLDER_FILLS = {"dark": (34, 34, 38), "grey": (78, 80, 86)}


def render_placeholder(style, size, fill, gradient, glow, rng):
    """The pocket without its number: what the table shows when no result is up."""
    colour = PLACEHOLDER_FILLS[fill]
    mask = Image.new("L", (size, size), 0)
    md = ImageDraw.Draw(mask)
    if style == "badge":
        img = Image.new("RGB", (size, size), (14, 40, 24))
        m = max(1, size // 16)
        md.ellipse((m, m, size - m - 1, size - m - 1), fill=255)
    elif style == "tile":
        img = Image.new("RGB", (size, size), (10, 10, 12))
        md.rectangle((1, 1, size - 2, size - 2), fill=255)
    elif style == "strip":
        img = Image.new("RGB", (size, size), (30, 32, 38) if not glow else (70, 70, 90))
        md.rounded_rectangle((2, 2, size - 3, size - 3), radius=max(2, size // 8), fill=255)
    elif style == "ring":
        img = video_background(size, rng)
        md.ellipse((2, 2, size - 3, size - 3), outline=255, width=max(2, size // 9))
    else:
        raise ValueError(style)
    base = np.array(colour, np.float32)
    y = np.linspace(0, 1, size, dtype=np.float32)[:, None, None]
    face = np.broadcast_to(base, (size, size, 3)).astype(np.float32)
    if gradient:
        face = face + float(rng.uniform(5, 8)) - 12 * y
    face = Image.fromarray(np.clip(face, 0, 255).astype(np.uint8), "RGB")
    img.paste(face, (0, 0), mask)
    d = ImageDraw.Draw(img)
    if style == "badge":
        m = max(1, size // 16)
        d.ellipse((m, m, size - m - 1, size - m - 1), outline=(240, 200, 60) if glow else (200, 200, 200),
                  width=max(1, size // 14))
    elif style == "tile" and glow:
        d.rectangle((1, 1, size - 2, size - 2), outline=(240, 200, 60), width=max(1, size // 16))
    elif style == "strip" and glow:
        d.line((size // 5, size - 3, size - size // 5, size - 3), fill=(240, 200, 60), width=2)
    elif style == "ring" and glow:
        d.ellipse((0, 0, size - 1, size - 1), outline=(255, 230, 120), width=1)
    return img


def distort(img, kind, rng):
    if kind == "clean":
        return img
    if kind == "jpeg":
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=int(rng.integers(55, 85)))
        return Image.open(io.BytesIO(buf.getvalue())).convert("RGB")
    if kind == "blur":
        return img.filter(ImageFilter.GaussianBlur(float(rng.uniform(0.4, 0.9))))
    if kind == "shift":
        dx, dy = int(rng.integers(-2, 3)), int(rng.integers(-2, 3))
        out = Image.new("RGB", img.size, img.getpixel((0, 0)))
        out.paste(img, (dx, dy))
        return out
    if kind == "light":
        img = ImageEnhance.Brightness(img).enhance(float(rng.uniform(0.8, 1.2)))
        return ImageEnhance.Contrast(img).enhance(float(rng.uniform(0.8, 1.2)))
    if kind == "noise":
        arr = np.asarray(img).astype(np.float32) + rng.normal(0, float(rng.uniform(3, 7)), (img.size[1], img.size[0], 3))
        return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")
    if kind == "overlay":
        out = img.copy()
        over = Image.new("RGB", img.size, (255, 255, 255))
        mask = Image.new("L", img.size, 0)
        s = img.size[0]
        edge = int(rng.integers(0, 4))
        box = [(0, 0, s, s // 6), (0, s - s // 6, s, s), (0, 0, s // 6, s), (s - s // 6, 0, s, s)][edge]
        ImageDraw.Draw(mask).rectangle(box, fill=110)
        out.paste(over, (0, 0), mask)
        return out
    raise ValueError(kind)


def shift_by(img, dx, dy):
    out = Image.new("RGB", img.size, img.getpixel((0, 0)))
    out.paste(img, (dx, dy))
    return out


def far_shifts(out, seed):
    """Every number of every table moved 3 or 4 px (variant "shift4"): on the smallest
    badge that is a sixth of the region. Each capture from a stream of its own."""
    rows = []
    for style, base in (("badge", BASE), ("tile", BASE), ("strip", BASE), ("ring", BASE), ("smallbadge", SMALL_BASE)):
        for scale in [100, 125, 150]:
            size = base * scale // 100
            table = f"{style}_{scale}"
            for n in range(37):
                for state in ("normal", "highlighted"):
                    name = f"{n}_{state}_shift4.png"
                    rng = np.random.default_rng([seed, 3, scale, zlib.crc32((table + name).encode())])
                    img = render("badge" if style == "smallbadge" else style, n, size, state == "highlighted", rng)
                    dx, dy = [int(v) * int(rng.choice([-1, 1])) for v in rng.integers(3, 5, 2)]
                    if rng.integers(0, 2):
                        dy = int(rng.integers(-1, 2))  # mostly along one side
                    shift_by(img, dx, dy).save(os.path.join(out, "captures", table, name))
                    rows.append([f"captures/{table}/{name}", style, scale, state, "shift4", n])
    return rows


def capture_items(all_variants):
    """The captures of one table: (file name, state, variant, expected number or -1)."""
    items = []
    for n in range(37):
        for state in ("normal", "highlighted"):
            for v in all_variants:
                items.append((f"{n}_{state}_{v}.png", state, v, n))
    for k in range(8):
        items.append((f"empty_{k}.png", "empty", all_variants[k % len(all_variants)], -1))
    for k in range(8):
        items.append((f"transition_{k}.png", "transition", "blend", -1))
    for fill in PLACEHOLDER_FILLS:
        for gradient in (False, True):
            for glow in (False, True):
                for v in all_variants:
                    name = "placeholder_{}_{}_{}_{}.png".format(fill, "gradient" if gradient else "flat",
                                                                "glow" if glow else "plain", v)
                    items.append((name, "placeholder", v, -1))
    return items


def small_badge_table(out, seed, templates_per_number, sample):
    """The smallest badge style at every scale: templates, every number in every state
    and disturbance, empty regions, transitions and placeholders. Each image draws from
    a stream of its own, seeded by the seed, the scale and the file name."""
    all_variants = ["clean", "jpeg", "blur", "shift", "light", "noise", "overlay"]
    rows = []

    def stream(scale, name):
        return np.random.default_rng([seed, 2, scale, zlib.crc32(name.encode())])

    for scale in [100, 125, 150]:
        size = SMALL_BASE * scale // 100
        table = f"smallbadge_{scale}"
        tdir = os.path.join(out, "templates", table)
        cdir = os.path.join(out, "captures", table)
        os.makedirs(tdir, exist_ok=True)
        os.makedirs(cdir, exist_ok=True)
        for n in range(37):
            for i in range(templates_per_number):
                name = f"num_{n}_{i}.png"
                rng = stream(scale, "templates/" + name)
                t = render("badge", n, size, i == 1, rng)
                if i == 2:
                    t = distort(t, "shift", rng)
                t.save(os.path.join(tdir, name))
        items = capture_items(all_variants)
        for name, state, v, expected in items:
            if sample and state != "placeholder" and name not in SMALL_SAMPLE[scale]:
                continue
            rng = stream(scale, name)
            if state == "placeholder":
                fill, shade, glow = name.split("_")[1:4]
                img = distort(render_placeholder("badge", size, fill, shade == "gradient", glow == "glow", rng), v, rng)
            elif state == "transition":
                a, b = rng.choice(37, 2, replace=False)
                img = Image.blend(render("badge", int(a), size, False, rng), render("badge", int(b), size, False, rng),
                                  float(rng.uniform(0.35, 0.65)))
            else:
                img = distort(render("badge", None if expected < 0 else expected, size, state == "highlighted", rng),
                              v, rng)
            img.save(os.path.join(cdir, name))
            rows.append([f"captures/{table}/{name}", "smallbadge", scale, state, v, expected])
    return rows


# Table styles drawn unlike the five above, each with its own font, placeholders and
# blends (the "new styles"): they exist to measure the reader on tables it was not
# tuned on, and each comes from random streams of its own, so adding them changed no
# other file.
#   glossy     a small round badge (24 px at 100 %) whose body is a vertical gradient
#              with a light band, digits with a thin dark outline, and a white halo
#              around a fresh number;
#   metal      a bevelled metallic tile, the digits in the pocket's colour;
#   shadow     white digits with a soft drop shadow on a flat cell;
#   videoring  a number over moving table video inside a translucent ring.
NEW_STYLES = {
    # style: (region side at 100 %, font)
    "glossy": (24, "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf"),
    "metal": (32, "/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf"),
    "shadow": (32, "/usr/share/fonts/opentype/urw-base35/C059-Bold.otf"),
    "videoring": (32, "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf"),
    # Three classes drawn later still, each where a face without a number looks most like
    # one (after the ones above, so their streams and files are new and the earlier ones
    # unchanged):
    #   bandbadge   a small glossy badge (24 px at 100 %) whose body carries a vertical
    #               highlight streak where a thin stroke would stand (its empty face is
    #               a 1 to a template that does not know it);
    #   movingring  a number over fast-moving, high-contrast table video in a translucent
    #               ring (the video's shapes show through the pocket);
    #   thinstrip   a strip cell with thin digits in the pocket's colour.
    "bandbadge": (24, "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf"),
    "movingring": (32, "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf"),
    "thinstrip": (32, "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"),
    # A class whose empty faces show less stray ink than its true numbers (last, so its
    # streams are new and every earlier file unchanged):
    #   gradbadge   a round badge (28 px at 100 %) whose body is a smooth vertical
    #               gradient with a broad light highlight band; its large, half-
    #               transparent digits are drawn at four times the size with a sub-pixel
    #               offset of their own and scaled down, so their antialiased edges
    #               differ from capture to capture while an empty face stays as clean as
    #               the band (the body dominates the correlation: a face without digits
    #               scores as a number does, with less stray ink than the templates).
    "gradbadge": (28, "/usr/share/fonts/opentype/urw-base35/P052-Bold.otf"),
}
# The scales of each new style the committed sample holds (the others: 100 only), and
# the numbered captures it holds of the three later classes (the others: NEW_SAMPLE's).
NEW_SAMPLE_SCALES = {"movingring": [150]}
NEW_SAMPLE_OF = {
    "gradbadge": [f"{n}_normal_clean.png" for n in (1, 7, 8, 11, 17, 20)],
    "bandbadge": [f"{n}_normal_clean.png" for n in (1, 7, 11, 17)],
    "movingring": [f"{n}_normal_clean.png" for n in (9, 22)],
    "thinstrip": [f"{n}_normal_clean.png" for n in (1, 7, 11, 17)],
}
# Captures of the new styles the committed sample holds besides their templates,
# placeholders and blends (file names inside captures/<style>_100/).
NEW_SAMPLE = [f"{n}_normal_clean.png" for n in range(37)] + [f"{n}_highlighted_clean.png" for n in range(37)]


def _circle_mask(size, box):
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).ellipse(box, fill=255)
    return mask


def _gloss_body(size, colour):
    """A vertical gradient of `colour` (lighter at the top) with a light band."""
    y = np.linspace(0, 1, size, dtype=np.float32)[:, None, None]
    base = np.array(colour, np.float32)
    face = base * (1.35 - 0.7 * y) + 18 * (1 - y)
    band = np.exp(-((y - 0.3) / 0.09) ** 2)
    face = face + band * (235 - face) * 0.55
    return Image.fromarray(np.clip(np.broadcast_to(face, (size, size, 3)), 0, 255).astype(np.uint8), "RGB")


def _metal_body(size, tint):
    """A brushed metallic face, diagonal gradient, faintly tinted."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / max(1, size - 1)
    g = 205 - 70 * (x + y) / 2 + 6 * np.sin(y * 37.0)
    arr = np.stack([g, g, g], axis=-1) + np.array(tint, np.float32)
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")


def _band_body(size, colour):
    """A vertical gradient of `colour` with a narrow vertical highlight streak in the
    middle, the width of a thin digit's stroke."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / max(1, size - 1)
    base = np.array(colour, np.float32)
    face = base[None, None, :] * (1.3 - 0.6 * y[..., None]) + 10
    streak = np.exp(-((x - 0.5) / 0.055) ** 2) * np.clip(1.2 - 1.4 * np.abs(y - 0.5), 0, 1)
    face = face + streak[..., None] * (240 - face) * 0.6
    return Image.fromarray(np.clip(face, 0, 255).astype(np.uint8), "RGB")


def _broad_band_body(size, colour):
    """A smooth vertical gradient of `colour` (lighter at the top) with a broad, soft
    highlight band across its upper half, wide enough to reach down through the digits."""
    y = np.linspace(0, 1, size, dtype=np.float32)[:, None, None]
    base = np.array(colour, np.float32)
    face = base * (1.25 - 0.5 * y) + 12 * (1 - y)
    band = np.exp(-((y - 0.32) / 0.3) ** 2)
    face = face + band * (225 - face) * 0.35
    return Image.fromarray(np.clip(np.broadcast_to(face, (size, size, 3)), 0, 255).astype(np.uint8), "RGB")


def _antialiased_digits(img, text, font_path, scale_of_size, rng, opacity=1.0):
    """`text` in white at `opacity`, drawn at four times `img`'s size with a random
    sub-pixel offset and scaled down onto `img` through its own coverage mask."""
    size = img.size[0]
    big = size * 4
    mask = Image.new("L", (big, big), 0)
    d = ImageDraw.Draw(mask)
    font = ImageFont.truetype(font_path, int(big * scale_of_size))
    l, t, r, b = d.textbbox((0, 0), text, font=font)
    ox, oy = [float(v) for v in rng.uniform(-2.0, 2.0, 2)]
    d.text(((big - (r - l)) / 2 - l + ox, (big - (b - t)) / 2 - t + oy), text, font=font, fill=int(255 * opacity))
    small = mask.resize((size, size), Image.LANCZOS)
    img.paste(Image.new("RGB", (size, size), (250, 250, 250)), (0, 0), small)
    return img


def moving_video(size, rng):
    """Table video moving fast: the soft gradient of video_background with bright and dark
    shapes (a hand, a chip, the wheel's rim) anywhere in the frame."""
    img = video_background(size, rng)
    d = ImageDraw.Draw(img)
    for _ in range(int(rng.integers(2, 5))):
        cx, cy = rng.uniform(0, size, 2)
        r = float(rng.uniform(size / 10, size / 4))
        shade = int(rng.choice([int(rng.integers(10, 40)), int(rng.integers(150, 210))]))
        d.ellipse((cx - r, cy - r * 0.6, cx + r, cy + r * 0.6), fill=(shade, int(shade * 0.95), int(shade * 0.85)))
    return img.filter(ImageFilter.GaussianBlur(max(0.8, size / 24)))


def _shaded(body, rng):
    """A placeholder's body a little lighter or darker."""
    return Image.fromarray(np.clip(np.asarray(body).astype(np.float32) + float(rng.uniform(-6, 6)), 0,
                                   255).astype(np.uint8), "RGB")


def _ring_over(img, colour, fill_alpha, ring_alpha, highlighted, text, font_path):
    """A translucent ring of `colour` over the video `img`, with its number's digits."""
    size = img.size[0]
    alpha = Image.new("L", (size, size), 0)
    ad = ImageDraw.Draw(alpha)
    ad.ellipse((1, 1, size - 2, size - 2), fill=fill_alpha)
    ad.ellipse((1, 1, size - 2, size - 2), outline=ring_alpha, width=max(2, size // 10))
    img.paste(Image.new("RGB", (size, size), colour), (0, 0), alpha)
    d = ImageDraw.Draw(img)
    if highlighted:
        d.ellipse((0, 0, size - 1, size - 1), outline=(255, 240, 160), width=1)
    if text:
        font = ImageFont.truetype(font_path, int(size * (0.4 if len(text) > 1 else 0.5)))
        draw_text_centered(d, (0, 0, size, size), text, font, (255, 255, 255))
    return img


def _paste_halo(img, strength, softness, rgb):
    """A fresh number's glow behind a round badge: a disc of `rgb` at `strength` (0-255)
    over the whole square, blurred by its size over `softness`."""
    size = img.size[0]
    glow = Image.new("L", (size, size), 0)
    ImageDraw.Draw(glow).ellipse((0, 0, size - 1, size - 1), fill=strength)
    glow = glow.filter(ImageFilter.GaussianBlur(max(1.0, size / softness)))
    img.paste(Image.new("RGB", (size, size), rgb), (0, 0), glow)


def render_new(style, n, size, highlighted, rng, fill=None, gradient=False):
    """One clean capture of a new style; n None draws the numberless placeholder (in
    the fill PLACEHOLDER_FILLS[fill], or the style's own face when fill is None)."""
    font_path = NEW_STYLES[style][1]
    colour = pocket_rgb(n) if n is not None else PLACEHOLDER_FILLS[fill or "dark"]
    text = None if n is None else str(n)
    if style == "glossy":
        img = Image.new("RGB", (size, size), (16, 30, 44))
        m = max(1, size // 12)
        box = (m, m, size - m - 1, size - m - 1)
        if highlighted:
            # The white halo around a fresh number: a soft glow behind the badge.
            _paste_halo(img, 255, 14, (250, 250, 250))
        body = _gloss_body(size, colour)
        if n is None and gradient:
            body = _shaded(body, rng)
        img.paste(body, (0, 0), _circle_mask(size, box))
        d = ImageDraw.Draw(img)
        d.ellipse(box, outline=(250, 250, 250) if highlighted else (150, 160, 170), width=1)
        if text:
            font = ImageFont.truetype(font_path, int(size * (0.56 if n > 9 else 0.62)))
            l, t, r, b = d.textbbox((0, 0), text, font=font, stroke_width=1)
            x = (size - (r - l)) / 2 - l
            yy = (size - (b - t)) / 2 - t
            d.text((x, yy), text, font=font, fill=(255, 255, 255), stroke_width=1, stroke_fill=(40, 40, 40))
    elif style == "metal":
        img = Image.new("RGB", (size, size), (24, 24, 28))
        tint = (0, 0, 0) if n is None else ((14, -6, -6) if n in REDS else ((-8, 8, -8) if n == 0 else (0, 0, 4)))
        face = _metal_body(size - 2, tint)
        if n is None and gradient:
            face = Image.fromarray(np.clip(np.asarray(face).astype(np.float32) - float(rng.uniform(10, 25)), 0,
                                           255).astype(np.uint8), "RGB")
        if n is None and fill == "dark":
            face = Image.fromarray((np.asarray(face).astype(np.float32) * 0.6).astype(np.uint8), "RGB")
        img.paste(face, (1, 1))
        d = ImageDraw.Draw(img)
        bw = max(1, size // 14)
        for k in range(bw):
            d.line((1 + k, 1 + k, size - 2 - k, 1 + k), fill=(245, 245, 245))
            d.line((1 + k, 1 + k, 1 + k, size - 2 - k), fill=(235, 235, 235))
            d.line((1 + k, size - 2 - k, size - 2 - k, size - 2 - k), fill=(70, 70, 74))
            d.line((size - 2 - k, 1 + k, size - 2 - k, size - 2 - k), fill=(80, 80, 84))
        if highlighted:
            d.rectangle((0, 0, size - 1, size - 1), outline=(255, 210, 70), width=1)
        if text:
            font = ImageFont.truetype(font_path, int(size * (0.5 if n > 9 else 0.58)))
            ink = {0: (10, 120, 40)}.get(n, (170, 10, 20) if n in REDS else (20, 20, 24))
            draw_text_centered(d, (0, 0, size, size), text, font, ink)
    elif style == "shadow":
        img = Image.new("RGB", (size, size), (12, 14, 18))
        d = ImageDraw.Draw(img)
        d.rounded_rectangle((1, 1, size - 2, size - 2), radius=max(2, size // 6), fill=colour)
        if n is None and gradient:
            arr = np.asarray(img).astype(np.float32)
            arr += np.linspace(8, -8, size, dtype=np.float32)[:, None, None]
            img = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")
            d = ImageDraw.Draw(img)
        if highlighted:
            d.rounded_rectangle((1, 1, size - 2, size - 2), radius=max(2, size // 6), outline=(255, 225, 90),
                                width=max(1, size // 16))
        if text:
            font = ImageFont.truetype(font_path, int(size * (0.5 if n > 9 else 0.6)))
            off = max(1, size // 14)
            shadow = Image.new("L", (size, size), 0)
            sd = ImageDraw.Draw(shadow)
            draw_text_centered(sd, (off, off, size + off, size + off), text, font, 200)
            shadow = shadow.filter(ImageFilter.GaussianBlur(max(0.6, size / 40)))
            img.paste(Image.new("RGB", (size, size), (0, 0, 0)), (0, 0), shadow)
            d = ImageDraw.Draw(img)
            draw_text_centered(d, (0, 0, size, size), text, font, (255, 255, 255))
    elif style == "videoring":
        img = _ring_over(video_background(size, rng), colour if n is not None or fill else (20, 200, 80), 105, 190,
                         highlighted, text, font_path)
    elif style == "bandbadge":
        img = Image.new("RGB", (size, size), (18, 26, 40))
        m = max(1, size // 12)
        box = (m, m, size - m - 1, size - m - 1)
        body = _band_body(size, colour)
        if n is None and gradient:
            body = _shaded(body, rng)
        img.paste(body, (0, 0), _circle_mask(size, box))
        d = ImageDraw.Draw(img)
        d.ellipse(box, outline=(250, 230, 120) if highlighted else (160, 160, 170), width=1)
        if text:
            font = ImageFont.truetype(font_path, int(size * (0.56 if n > 9 else 0.62)))
            draw_text_centered(d, (0, 0, size, size), text, font, (255, 255, 255))
    elif style == "movingring":
        img = _ring_over(moving_video(size, rng), colour if n is not None or fill else (20, 200, 80), 80, 200,
                         highlighted, text, font_path)
    elif style == "thinstrip":
        img = Image.new("RGB", (size, size), (30, 32, 38) if not highlighted else (66, 68, 86))
        d = ImageDraw.Draw(img)
        cell = (44, 46, 54) if n is not None or fill is None else PLACEHOLDER_FILLS[fill]
        d.rounded_rectangle((2, 2, size - 3, size - 3), radius=max(2, size // 8), fill=cell)
        if n is None and gradient:
            arr = np.asarray(img).astype(np.float32) + np.linspace(7, -7, size, dtype=np.float32)[:, None, None]
            img = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")
            d = ImageDraw.Draw(img)
        if text:
            ink = {0: (60, 210, 90)}.get(n, (235, 60, 60) if n in REDS else (235, 235, 235))
            font = ImageFont.truetype(font_path, int(size * 0.5))
            draw_text_centered(d, (0, 0, size, size), text, font, ink)
        if highlighted:
            d.line((size // 5, size - 4, size - size // 5, size - 4), fill=(240, 200, 60), width=1)
    elif style == "gradbadge":
        img = Image.new("RGB", (size, size), (22, 34, 30))
        m = max(1, size // 14)
        box = (m, m, size - m - 1, size - m - 1)
        if highlighted:
            _paste_halo(img, 200, 16, (255, 236, 170))
        body = _broad_band_body(size, colour)
        if n is None and gradient:
            body = _shaded(body, rng)
        img.paste(body, (0, 0), _circle_mask(size, box))
        if text:
            # Large, half-transparent digits: the body's gradient and band carry most of
            # the region, so a face without digits (or one digit slid in) correlates with
            # the templates as well as a number does while showing less stray ink.
            img = _antialiased_digits(img, text, font_path, 0.575 if n > 9 else 0.69, rng, 0.6)
    else:
        raise ValueError(style)
    return img


def new_style_tables(out, seed, templates_per_number, sample):
    """Templates, every number in every state and disturbance, empty regions (the
    style's face without digits), transitions and placeholders of each new style at
    every scale; the sample holds scale 100 only (NEW_SAMPLE_SCALES's where it names the
    style), with NEW_SAMPLE's captures."""
    all_variants = ["clean", "jpeg", "blur", "shift", "light", "noise", "overlay"]
    rows = []
    for si, style in enumerate(NEW_STYLES):
        base = NEW_STYLES[style][0]

        def stream(scale, name):
            return np.random.default_rng([seed, 4, si, scale, zlib.crc32(name.encode())])

        for scale in (NEW_SAMPLE_SCALES.get(style, [100]) if sample else [100, 125, 150]):
            size = base * scale // 100
            table = f"{style}_{scale}"
            tdir = os.path.join(out, "templates", table)
            cdir = os.path.join(out, "captures", table)
            os.makedirs(tdir, exist_ok=True)
            os.makedirs(cdir, exist_ok=True)
            for n in range(37):
                for i in range(templates_per_number):
                    name = f"num_{n}_{i}.png"
                    rng = stream(scale, "templates/" + name)
                    t = render_new(style, n, size, i == 1, rng)
                    if i == 2:
                        t = distort(t, "shift", rng)
                    t.save(os.path.join(tdir, name))
            items = capture_items(all_variants)
            for name, state, v, expected in items:
                if sample and state in ("normal", "highlighted") and name not in NEW_SAMPLE_OF.get(style, NEW_SAMPLE):
                    continue
                if sample and state == "placeholder" and v not in ("clean", "noise", "jpeg"):
                    continue
                rng = stream(scale, name)
                if state == "placeholder":
                    fill, shade, glow = name.split("_")[1:4]
                    img = distort(render_new(style, None, size, glow == "glow", rng, fill, shade == "gradient"), v,
                                  rng)
                elif state == "empty":
                    img = distort(render_new(style, None, size, False, rng), v, rng)
                elif state == "transition":
                    a, b = rng.choice(37, 2, replace=False)
                    img = Image.blend(render_new(style, int(a), size, False, rng),
                                      render_new(style, int(b), size, False, rng), float(rng.uniform(0.35, 0.65)))
                else:
                    img = distort(render_new(style, expected, size, state == "highlighted", rng), v, rng)
                img.save(os.path.join(cdir, name))
                rows.append([f"captures/{table}/{name}", style, scale, state, v, expected])
            if not sample:
                for n in range(37):
                    for state in ("normal", "highlighted"):
                        name = f"{n}_{state}_shift4.png"
                        rng = stream(scale, name)
                        img = render_new(style, n, size, state == "highlighted", rng)
                        dx, dy = [int(v) * int(rng.choice([-1, 1])) for v in rng.integers(3, 5, 2)]
                        if rng.integers(0, 2):
                            dy = int(rng.integers(-1, 2))
                        shift_by(img, dx, dy).save(os.path.join(cdir, name))
                        rows.append([f"captures/{table}/{name}", style, scale, state, "shift4", n])
    return rows


def write_manifest(out, rows):
    """OUT_DIR/manifest.csv of the captures written (see the module text)."""
    with open(os.path.join(out, "manifest.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "style", "scale", "state", "variant", "expected"])
        w.writerows(rows)
    print(len(rows), "captures")


def fresh_transitions(out, set_dir, per_table, seed):
    """N fresh transitions of every table of set_dir (see the module text), each drawn
    at the side of that table's templates."""
    rows = []
    os.makedirs(os.path.join(out, "templates"), exist_ok=True)
    for table in sorted(os.listdir(os.path.join(set_dir, "templates"))):
        templates = os.path.abspath(os.path.join(set_dir, "templates", table))
        style, scale = table.rsplit("_", 1)
        with Image.open(os.path.join(templates, "num_0_0.png")) as first:
            size = first.size[0]
        link = os.path.join(out, "templates", table)
        if not os.path.lexists(link):
            os.symlink(templates, link)
        cdir = os.path.join(out, "captures", table)
        os.makedirs(cdir, exist_ok=True)
        for k in range(per_table):
            rng = np.random.default_rng([seed, 5, zlib.crc32(table.encode()), k])
            a, b = (int(n) for n in rng.choice(37, 2, replace=False))
            w = float(rng.uniform(0.35, 0.65))
            if style in NEW_STYLES:
                ia, ib = render_new(style, a, size, False, rng), render_new(style, b, size, False, rng)
            else:
                drawn = "badge" if style == "smallbadge" else style
                ia, ib = render(drawn, a, size, False, rng), render(drawn, b, size, False, rng)
            name = f"transition_{k}_{a}_{b}_{round(100 * w)}.png"
            Image.blend(ia, ib, w).save(os.path.join(cdir, name))
            rows.append([f"captures/{table}/{name}", style, int(scale), "transition", "blend", -1])
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--sample", action="store_true")
    ap.add_argument("--templates-per-number", type=int, default=1)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--transitions-of")
    ap.add_argument("--per-table", type=int, default=60)
    args = ap.parse_args()
    if args.transitions_of:
        rows = fresh_transitions(args.out, args.transitions_of, args.per_table, args.seed)
        write_manifest(args.out, rows)
        return
    rng = np.random.default_rng(args.seed)
    random.seed(args.seed)
    styles = ["badge", "tile", "strip", "ring"]
    scales = [100, 125, 150]
    variants = ["clean", "jpeg", "blur", "shift", "light", "noise", "overlay"]
    numbers = list(range(37))
    if args.sample:
        styles, scales, variants = ["badge", "ring"], [100], ["clean", "jpeg", "noise", "overlay", "shift"]
    os.makedirs(args.out, exist_ok=True)
    rows = []
    for style in styles:
        for scale in scales:
            size = BASE * scale // 100
            tdir = os.path.join(args.out, "templates", f"{style}_{scale}")
            os.makedirs(tdir, exist_ok=True)
            for n in numbers:
                for i in range(args.templates_per_number):
                    # Templates are captures as the collector would have saved them.
                    t = render(style, n, size, i == 1, rng)
                    if i == 2:
                        t = distort(t, "shift", rng)
                    t.save(os.path.join(tdir, f"num_{n}_{i}.png"))
            cdir = os.path.join(args.out, "captures", f"{style}_{scale}")
            os.makedirs(cdir, exist_ok=True)
            for n in numbers:
                for state in ("normal", "highlighted"):
                    for v in variants:
                        img = distort(render(style, n, size, state == "highlighted", rng), v, rng)
                        name = f"{n}_{state}_{v}.png"
                        img.save(os.path.join(cdir, name))
                        rows.append([f"captures/{style}_{scale}/{name}", style, scale, state, v, n])
            for k in range(4 if args.sample else 8):
                img = distort(render(style, None, size, False, rng), variants[k % len(variants)], rng)
                name = f"empty_{k}.png"
                img.save(os.path.join(cdir, name))
                rows.append([f"captures/{style}_{scale}/{name}", style, scale, "empty", variants[k % len(variants)], -1])
            for k in range(4 if args.sample else 8):
                a, b = rng.choice(37, 2, replace=False)
                ia = render(style, int(a), size, False, rng)
                ib = render(style, int(b), size, False, rng)
                img = Image.blend(ia, ib, float(rng.uniform(0.35, 0.65)))
                name = f"transition_{k}.png"
                img.save(os.path.join(cdir, name))
                rows.append([f"captures/{style}_{scale}/{name}", style, scale, "transition", "blend", -1])
    # The placeholders, from a stream of their own (see the module text).
    prng = np.random.default_rng(args.seed + 1)
    all_variants = ["clean", "jpeg", "blur", "shift", "light", "noise", "overlay"]
    placeholder_variants = ["clean", "jpeg", "noise", "overlay"] if args.sample else all_variants
    for style in ["badge", "tile", "strip", "ring"]:
        for scale in [100, 125, 150]:
            size = BASE * scale // 100
            table = f"{style}_{scale}"
            tdir = os.path.join(args.out, "templates", table)
            if not os.path.isdir(tdir):
                os.makedirs(tdir)
                for n in numbers:
                    for i in range(args.templates_per_number):
                        t = render(style, n, size, i == 1, prng)
                        if i == 2:
                            t = distort(t, "shift", prng)
                        t.save(os.path.join(tdir, f"num_{n}_{i}.png"))
            cdir = os.path.join(args.out, "captures", table)
            os.makedirs(cdir, exist_ok=True)
            for fill in PLACEHOLDER_FILLS:
                for gradient in (False, True):
                    for glow in (False, True):
                        for v in placeholder_variants:
                            img = distort(render_placeholder(style, size, fill, gradient, glow, prng), v, prng)
                            name = "placeholder_{}_{}_{}_{}.png".format(fill, "gradient" if gradient else "flat",
                                                                        "glow" if glow else "plain", v)
                            img.save(os.path.join(cdir, name))
                            rows.append([f"captures/{table}/{name}", style, scale, "placeholder", v, -1])
    rows += small_badge_table(args.out, args.seed, args.templates_per_number, args.sample)
    if not args.sample:
        rows += far_shifts(args.out, args.seed)
    rows += new_style_tables(args.out, args.seed, args.templates_per_number, args.sample)
    write_manifest(args.out, rows)


if __name__ == "__main__":
    main()
