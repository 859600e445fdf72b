#!/usr/bin/env python3
"""Draws the artwork of the resource folder: window backgrounds, the NC tool's
button pictures and the two window icons.

    make_artwork.py <resources-folder>

Everything is drawn from code so it stays editable and the repository small.
The output is the same on every run (no randomness, no clock). Controls sit on
the backgrounds at fixed places; each background keeps those places plain and
puts its decoration in the free space around them.
"""
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

DEJAVU = "/usr/share/fonts/truetype/dejavu/"
WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

DARK = (0x1C, 0x1F, 0x28)     # panel and field colour of the dark windows
BLACK = (0x00, 0x00, 0x00)    # panel and console colour of the black windows
ACCENT = (0x1F, 0xBF, 0xC0)   # action colour
ORANGE = (0xF5, 0x9A, 0x23)   # the factory window's refresh colour
MUTED = (0x8A, 0x94, 0xA6)    # quiet text
WHITE = (0xFF, 0xFF, 0xFF)

SS = 2  # backgrounds are drawn at twice their size and scaled down for smooth edges


def font(name, size):
    if name == "wqy":
        return ImageFont.truetype(WQY, size, index=0)
    return ImageFont.truetype(DEJAVU + name, size)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def rgba(colour, alpha):
    return colour + (alpha,)


def gradient(size, top, bottom, left_tint=None):
    """Vertical gradient from top to bottom; left_tint lightens the left edge a little."""
    w, h = size
    mask = Image.linear_gradient("L").resize((w, h), Image.Resampling.BILINEAR)
    img = Image.composite(Image.new("RGB", size, bottom), Image.new("RGB", size, top), mask)
    if left_tint:
        side = Image.linear_gradient("L").rotate(90, expand=True).resize((w, h), Image.Resampling.BILINEAR)
        side = side.point(lambda v: round(v * left_tint[1] / 255))
        img = Image.composite(Image.new("RGB", size, left_tint[0]), img, side)
    return img


class Canvas:
    """A background: a gradient base plus a supersampled RGBA layer of shapes and text."""

    def __init__(self, size, top, bottom, left_tint=None):
        self.size = size
        self.base = gradient(size, top, bottom, left_tint).convert("RGBA")
        self.layer = Image.new("RGBA", (size[0] * SS, size[1] * SS), (0, 0, 0, 0))
        self.draw = ImageDraw.Draw(self.layer)

    @staticmethod
    def s(v):
        return round(v * SS)

    def box(self, b):
        return tuple(self.s(v) for v in b)

    def rrect(self, b, radius, fill=None, outline=None, width=1):
        self.draw.rounded_rectangle(self.box(b), self.s(radius), fill=fill, outline=outline,
                                    width=self.s(width))

    def rect(self, b, fill):
        self.draw.rectangle(self.box(b), fill=fill)

    def fade_line(self, x0, x1, y, colour, alpha, thick=1, fade=0.35):
        """A horizontal line that fades out towards both ends."""
        n = self.s(x1 - x0)
        edge = max(1, round(n * fade))
        profile = [round(alpha * min(1.0, min(i, n - 1 - i) / edge)) for i in range(n)]
        row = Image.new("L", (n, 1))
        row.putdata(profile)
        mask = row.resize((n, self.s(thick)))
        strip = Image.new("RGBA", (n, self.s(thick)), rgba(colour, 255))
        strip.putalpha(mask)
        self.layer.alpha_composite(strip, (self.s(x0), self.s(y)))

    def text(self, xy, s, fnt_name, size, fill, anchor="la"):
        self.draw.text((self.s(xy[0]), self.s(xy[1])), s, font=font(fnt_name, self.s(size)),
                       fill=fill, anchor=anchor)

    def text_width(self, s, fnt_name, size):
        return self.draw.textlength(s, font=font(fnt_name, self.s(size))) / SS

    def glow(self, centre, radius, colour, alpha):
        """A soft round glow, composited straight onto the base."""
        r = round(radius)
        pad = r * 2
        g = Image.new("L", (pad * 2, pad * 2), 0)
        ImageDraw.Draw(g).ellipse((pad - r, pad - r, pad + r, pad + r), fill=alpha)
        g = g.filter(ImageFilter.GaussianBlur(r * 0.6))
        spot = Image.new("RGBA", g.size, rgba(colour, 255))
        spot.putalpha(g)
        self.base.alpha_composite(spot, (round(centre[0]) - pad, round(centre[1]) - pad))

    def paste(self, img, xy):
        """Pastes a small RGBA picture drawn at its final size (scaled up to the layer)."""
        big = img.resize((img.width * SS, img.height * SS), Image.Resampling.LANCZOS)
        self.layer.alpha_composite(big, (self.s(xy[0]), self.s(xy[1])))

    def brand(self, right, y, name="Lumaret", mark=True):
        """Logo mark and product name, right-aligned at x = right, top at y."""
        size = 14
        w = self.text_width(name, "DejaVuSans-Bold.ttf", size)
        x = right - w
        self.text((x, y + size / 2 + 1), name, "DejaVuSans-Bold.ttf", size, rgba((0xD6, 0xDE, 0xE8), 235), "lm")
        if mark:
            glyph = logo(40, factory=False, plate=False).resize((20, 20), Image.Resampling.LANCZOS)
            self.paste(glyph, (x - 25, y - 2))

    def top_bar(self):
        """A thin accent rule along the top edge, brightest in the middle."""
        w = self.size[0]
        self.fade_line(0, w, 0, ACCENT, 230, thick=2, fade=0.5)
        self.fade_line(0, w, 2, ACCENT, 60, thick=1, fade=0.5)

    def finish(self):
        small = self.layer.resize(self.size, Image.Resampling.LANCZOS)
        out = self.base.copy()
        out.alpha_composite(small)
        return out.convert("RGB")


# ---------------------------------------------------------------------------
# Logo: a laser head firing a beam onto an engraved line. Drawn at 4x, scaled down.

def logo(size, factory=False, plate=True):
    k = 4
    n = size * k
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)

    def p(v):
        return round(v * n)

    if plate:
        # Dark rounded plate with a faint accent rim.
        mask = Image.new("L", (n, n), 0)
        ImageDraw.Draw(mask).rounded_rectangle((p(0.02), p(0.02), p(0.98), p(0.98)), p(0.22), fill=255)
        plate_img = gradient((n, n), (0x2B, 0x31, 0x42), (0x12, 0x14, 0x1A)).convert("RGBA")
        plate_img.putalpha(mask)
        img.alpha_composite(plate_img)
        rim = ORANGE if factory else ACCENT
        d.rounded_rectangle((p(0.02), p(0.02), p(0.98), p(0.98)), p(0.22), outline=rgba(rim, 170),
                            width=max(k, p(0.018)))

    beam_end = 0.60 if factory else 0.68
    # Glow around the beam and the spot.
    glow = Image.new("L", (n, n), 0)
    gd = ImageDraw.Draw(glow)
    gd.rectangle((p(0.45), p(0.34), p(0.55), p(beam_end)), fill=150)
    gd.ellipse((p(0.36), p(beam_end - 0.14), p(0.64), p(beam_end + 0.14)), fill=200)
    glow = glow.filter(ImageFilter.GaussianBlur(p(0.05)))
    glow_img = Image.new("RGBA", (n, n), rgba(ACCENT, 255))
    glow_img.putalpha(glow)
    img.alpha_composite(glow_img)

    # Laser module: a finned body with a nozzle, then the beam.
    small = size <= 32
    d.rounded_rectangle((p(0.33), p(0.12), p(0.67), p(0.30)), p(0.04), fill=rgba((0xE4, 0xEA, 0xF1), 255))
    if not small:
        for fy in (0.18, 0.24):
            d.rectangle((p(0.33), p(fy - 0.012), p(0.67), p(fy + 0.012)), fill=rgba((0x9A, 0xA6, 0xB6), 255))
    d.polygon([(p(0.42), p(0.30)), (p(0.58), p(0.30)), (p(0.54), p(0.37)), (p(0.46), p(0.37))],
              fill=rgba(ACCENT, 255))
    bw = 0.045 if small else 0.025
    d.rectangle((p(0.5 - bw), p(0.36), p(0.5 + bw), p(beam_end)), fill=rgba(ACCENT, 255))

    if factory:
        # Four boards in a row: the four panels of the factory window.
        gap, w = 0.04, 0.155
        x = 0.5 - (4 * w + 3 * gap) / 2
        for i in range(4):
            d.rounded_rectangle((p(x), p(0.70), p(x + w), p(0.85)), p(0.03), fill=rgba(ORANGE, 255))
            x += w + gap
    else:
        # Engraved path: done part solid, the part still to come dimmer.
        d.rounded_rectangle((p(0.16), p(beam_end - 0.03), p(0.5), p(beam_end + 0.03)), p(0.03),
                            fill=rgba(ACCENT, 255))
        d.rounded_rectangle((p(0.55), p(beam_end - 0.02), p(0.84), p(beam_end + 0.02)), p(0.02),
                            fill=rgba(ACCENT, 90))
    # Hot spot.
    d.ellipse((p(0.44), p(beam_end - 0.06), p(0.56), p(beam_end + 0.06)), fill=rgba(WHITE, 255))
    return img.resize((size, size), Image.Resampling.LANCZOS)


# ---------------------------------------------------------------------------
# Backgrounds

def bg_small():
    """Launcher, language, About and NC tool windows (615 x 380, dark panel).
    Controls use x 40..560, y 42..315; the top strip and the bottom strip are free."""
    c = Canvas((615, 380), (0x22, 0x26, 0x33), (0x17, 0x19, 0x21), left_tint=((0x24, 0x29, 0x37), 90))
    c.top_bar()
    c.brand(560, 12)
    # Bottom strip: a fading rule with a hot spot, like a beam crossing the bed.
    c.fade_line(40, 575, 330, ACCENT, 150)
    beam_spot(c, 420, 330.5)
    # The caption at (40, 21) is drawn by the windows, in their language.
    return c.finish()


def bg_nc():
    """NC tool window (615 x 760, dark panel): the small window's top (path, buttons and
    bounds at y 42..230), then the job's picture at (40, 240) 535 x 420 and its line
    at y 668..698."""
    c = Canvas((615, 760), (0x22, 0x26, 0x33), (0x17, 0x19, 0x21), left_tint=((0x24, 0x29, 0x37), 90))
    c.top_bar()
    c.brand(560, 12)
    console_frame(c, (40, 240, 575, 660))
    c.fade_line(40, 575, 720, ACCENT, 150)
    beam_spot(c, 420, 720.5)
    return c.finish()


def beam_spot(c, x, y):
    """The hot spot where the beam of a fading rule meets the bed."""
    c.glow((x, y), 9, ACCENT, 120)
    c.rrect((x - 3, y - 2.5, x + 3, y + 2.5), 3, fill=rgba(WHITE, 230))


def console_frame(c, b):
    """A thin rounded frame just outside a console, so the black field reads as a well."""
    x0, y0, x1, y1 = b
    c.rrect((x0 - 3, y0 - 3, x1 + 3, y1 + 3), 5, outline=rgba(ACCENT, 70), width=1)


def bg_big():
    """Download window (615 x 600, black panel). Path row y 42..82, buttons x 40..190,
    settings x 250..490 y 100..284, console (20, 350) 560 x 200."""
    c = Canvas((615, 600), (0x0E, 0x10, 0x16), (0x00, 0x00, 0x00))
    c.top_bar()
    c.brand(560, 12)
    # Card behind the settings labels: same colour as the labels, so they merge into it.
    c.rrect((240, 92, 500, 292), 8, fill=rgba(DARK, 255), outline=rgba(ACCENT, 40), width=1)
    c.fade_line(20, 580, 318, ACCENT, 140)
    beam_spot(c, 300, 318.5)
    console_frame(c, (20, 350, 580, 550))
    return c.finish()


def bg_factory():
    """Factory window (900 x 850, black panel). Upper area y 42..178 (path and actions
    x 40..560, settings x 600..840); panels at (40|450, 230|520), 390 x 265 each."""
    c = Canvas((900, 850), (0x0E, 0x10, 0x16), (0x00, 0x00, 0x00))
    c.top_bar()
    # Product name top right, above the settings card.
    c.text((850, 18), "Quarnel ESP32 Download", "DejaVuSans-Bold.ttf", 13, rgba((0xD6, 0xDE, 0xE8), 235), "rm")
    mark = logo(40, factory=True, plate=False).resize((20, 20), Image.Resampling.LANCZOS)
    c.paste(mark, (850 - c.text_width("Quarnel ESP32 Download", "DejaVuSans-Bold.ttf", 13) - 25, 8))
    # Card behind the settings labels.
    c.rrect((590, 34, 850, 186), 8, fill=rgba(DARK, 255), outline=rgba(ACCENT, 40), width=1)
    c.fade_line(40, 850, 203, ACCENT, 140, fade=0.3)
    # Panel frames with a number badge in the gap between port choice and status button.
    for num, (x, y) in enumerate([(40, 230), (450, 230), (40, 520), (450, 520)], start=1):
        c.rrect((x - 8, y - 10, x + 398, y + 272), 8, outline=rgba(ACCENT, 55), width=1)
        cx, cy = x + 210, y + 17
        c.draw.ellipse(c.box((cx - 12, cy - 12, cx + 12, cy + 12)), outline=rgba(ORANGE, 220), width=c.s(1.5))
        c.text((cx, cy + 0.5), str(num), "DejaVuSans-Bold.ttf", 13, rgba(ORANGE, 255), "mm")
    c.text((40, 804), "Lumaret", "DejaVuSans-Bold.ttf", 10, rgba(MUTED, 190), "lm")
    return c.finish()


def wifi_arcs(c, cx, cy, scale):
    for i, r in enumerate((4, 8, 12)):
        r *= scale
        c.draw.arc(c.box((cx - r, cy - r, cx + r, cy + r)), 225, 315,
                   fill=rgba(ACCENT, 230 - 40 * i), width=c.s(1.6 * scale))
    c.draw.ellipse(c.box((cx - 1.6 * scale, cy - 1.6 * scale, cx + 1.6 * scale, cy + 1.6 * scale)),
                   fill=rgba(ACCENT, 255))


def bg_wifi():
    """Wi-Fi window (450 x 600, black panel). Link row y 35..75, credentials y 115..195,
    buttons y 210..293, console (20, 330) 380 x 200."""
    c = Canvas((450, 600), (0x0E, 0x10, 0x16), (0x00, 0x00, 0x00))
    c.top_bar()
    # Cards behind the labels that carry the dark field colour.
    c.rrect((30, 27, 390, 80), 8, fill=rgba(DARK, 255), outline=rgba(ACCENT, 40), width=1)
    c.rrect((30, 106, 390, 202), 8, fill=rgba(DARK, 255), outline=rgba(ACCENT, 40), width=1)
    c.fade_line(20, 400, 311, ACCENT, 140)
    beam_spot(c, 210, 311.5)
    console_frame(c, (20, 330, 400, 530))
    # Bottom right: product name with a Wi-Fi mark.
    c.brand(400, 542, mark=False)
    w = c.text_width("Lumaret", "DejaVuSans-Bold.ttf", 14)
    wifi_arcs(c, 400 - w - 14, 557, 0.9)
    return c.finish()


# ---------------------------------------------------------------------------
# NC tool buttons (200 x 50): rounded action button on the dark panel colour.

def glyph_convert(d, box, k):
    """Bounds glyph: four corner brackets around a dot."""
    x0, y0, x1, y1 = box
    L, w = (x1 - x0) * 0.32, round(2.2 * k)
    col = rgba(WHITE, 255)
    for (x, y, dx, dy) in [(x0, y0, 1, 1), (x1, y0, -1, 1), (x0, y1, 1, -1), (x1, y1, -1, -1)]:
        d.line([(x, y + dy * L), (x, y), (x + dx * L, y)], fill=col, width=w, joint="curve")
    cx, cy, r = (x0 + x1) / 2, (y0 + y1) / 2, 2.6 * k
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=col)


def glyph_save(d, box, k):
    """Export glyph: an arrow down into a tray."""
    x0, y0, x1, y1 = box
    cx, w = (x0 + x1) / 2, round(2.2 * k)
    col = rgba(WHITE, 255)
    d.line([(cx, y0), (cx, y1 - 6 * k)], fill=col, width=w)
    d.line([(cx - 5 * k, y1 - 11 * k), (cx, y1 - 5.5 * k), (cx + 5 * k, y1 - 11 * k)], fill=col, width=w,
           joint="curve")
    d.line([(x0, y1 - 6 * k), (x0, y1), (x1, y1), (x1, y1 - 6 * k)], fill=col, width=w, joint="curve")


def button(label, glyph, chinese):
    k = 4
    W, H = 200 * k, 50 * k
    img = Image.new("RGBA", (W, H), rgba(DARK, 255))
    mask = Image.new("L", (W, H), 0)
    ImageDraw.Draw(mask).rounded_rectangle((k, k, W - k - 1, H - k - 1), 9 * k, fill=255)
    face = gradient((W, H), (0x2D, 0xCF, 0xD0), (0x17, 0xA8, 0xA9)).convert("RGBA")
    face.putalpha(mask)
    img.alpha_composite(face)
    d = ImageDraw.Draw(img)
    # Soft highlight along the top edge of the face.
    d.rounded_rectangle((k, k, W - k - 1, H - k - 1), 9 * k, outline=rgba(WHITE, 45), width=k)
    d.rectangle((10 * k, H - 2 * k, W - 10 * k, H - k - 1), fill=rgba((0x0F, 0x7F, 0x80), 255))

    fnt = font("wqy", 22 * k) if chinese else font("DejaVuSans-Bold.ttf", 18 * k)
    tw = d.textlength(label, font=fnt)
    gs, gap = 20 * k, 10 * k
    x = (W - (gs + gap + tw)) / 2
    cy = H / 2
    glyph(d, (x, cy - gs / 2, x + gs, cy + gs / 2), k)
    d.text((x + gs + gap, cy + (1 * k if chinese else 0)), label, font=fnt, fill=rgba(WHITE, 255), anchor="lm")
    return img.resize((200, 50), Image.Resampling.LANCZOS).convert("RGB")


# ---------------------------------------------------------------------------

def dib_frame(img):
    """One icon frame: 32-bit BGRA DIB (bottom-up, double height) plus its 1-bit AND mask.
    Written by hand because Pillow leaves the AND mask out of 32-bit frames, and
    wxWidgets' ICO reader expects it after every DIB."""
    w, h = img.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    r, g, b, a = img.split()
    bgra = Image.merge("RGBA", (b, g, r, a)).transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes()
    # AND mask bit set = transparent; rows padded to 32 bits.
    opaque = a.point(lambda v: 255 if v else 0).convert("1").transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    transparent = Image.eval(opaque.convert("L"), lambda v: 255 - v).convert("1")
    row = ((w + 31) // 32) * 4
    raw = transparent.tobytes()
    src = (w + 7) // 8
    mask = b"".join(raw[y * src:(y + 1) * src].ljust(row, b"\0") for y in range(h))
    return header + bgra + mask


def save_icon(path, factory):
    sizes = [16, 32, 48, 64, 128, 256]
    frames = [dib_frame(logo(s, factory)) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    for s, frame in zip(sizes, frames):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(frame), offset)
        offset += len(frame)
    with open(path, "wb") as f:
        f.write(data + b"".join(frames))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_artwork.py <resources-folder>")
    out = sys.argv[1]
    images = os.path.join(out, "images")
    os.makedirs(images, exist_ok=True)

    pictures = {
        "bg.bmp": bg_small(),
        "bg_big.bmp": bg_big(),
        "bg_nc.bmp": bg_nc(),
        "bg_f.bmp": bg_factory(),
        "bg_wifi.bmp": bg_wifi(),
        "change.bmp": button("转换", glyph_convert, True),
        "save.bmp": button("保存", glyph_save, True),
        "change_en.bmp": button("Convert", glyph_convert, False),
        "save_en.bmp": button("Export", glyph_save, False),
    }
    for name, img in pictures.items():
        img.save(os.path.join(images, name), format="BMP")
    save_icon(os.path.join(out, "tool.ico"), factory=False)
    save_icon(os.path.join(out, "tool_f.ico"), factory=True)


if __name__ == "__main__":
    main()
