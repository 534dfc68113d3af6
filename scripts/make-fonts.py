#!/usr/bin/python3
# Makes the resource fonts of the on-screen UI from Debian's font packages (no network):
#   --mono OUT      the fixed-width face: DejaVu Sans Mono under a family name of its own
#   --icons OUT     the icon font: the icon face of fonts-font-awesome (4.7), with the newer icon
#                   code points the UI draws pointing at the nearest glyph of that face
#   --prompts OUT   the prompt font: controller buttons per layout, keys and overlay symbols,
#                   drawn here at the code points the UI's prompt ranges reserve
#   --collection OUT  a two-face collection (mono, then the icon font given with --icons) for the
#                   face-index tests
# Run with the system interpreter (/usr/bin/python3), which has the fontforge module.
import argparse
import math
import sys

import fontforge
import psMat

DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
ICON_SOURCE = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"

MONO_FAMILY = "gsrunner Mono"
ICON_FAMILY = "gsrunner Icons"
PROMPT_FAMILY = "gsrunner Prompts"

# Newer icon code points the UI draws that the 4.7 face lacks, each to the nearest 4.7 glyph.
ICON_MAP = {
    0xE001: 0xF111, 0xE06F: 0xF0C8, 0xE097: 0xF0D7, 0xE131: 0xF111, 0xE2CA: 0xF0D0, 0xE494: 0xF111,
    0xE4BB: 0xF0C8, 0xE4CF: 0xF111, 0xE4E5: 0xF111, 0xE51F: 0xF111, 0xE562: 0xF111,
    0xF2F2: 0xF017,  # stopwatch -> clock
    0xF2F5: 0xF08B,  # sign out
    0xF2F9: 0xF01E,  # redo
    0xF302: 0xF03E,  # images -> picture
    0xF303: 0xF040,  # pencil
    0xF31E: 0xF0B2,  # expand arrows
    0xF328: 0xF0EA,  # clipboard
    0xF360: 0xF14C,  # external link
    0xF387: 0xF10B,  # mobile
    0xF3A5: 0xF219,  # gem -> diamond
    0xF3C1: 0xF09C,  # lock open -> unlock
    0xF3ED: 0xF132,  # shield
    0xF3FA: 0xF0E4,  # gauge
    0xF462: 0xF071,  # warning
    0xF466: 0xF1B2,  # box -> cube
    0xF49E: 0xF1B2,  # box open -> cube
    0xF51A: 0xF12D,  # broom -> eraser
    0xF51F: 0xF192,  # compact disc -> dot circle
    0xF529: 0xF068,  # divide -> minus
    0xF52A: 0xF023,  # door closed -> lock
    0xF530: 0xF1D8,  # dove -> paper plane
    0xF538: 0xF2DB,  # memory -> microchip
    0xF53F: 0xF1FC,  # palette -> paint brush
    0xF54C: 0xF188,  # skull -> bug
    0xF552: 0xF0AD,  # toolbox -> wrench
    0xF553: 0xF013,  # shirt -> cog
    0xF55D: 0xF0C0,  # user group -> users
    0xF569: 0xF11C,  # keyboard
    0xF573: 0xF15C,  # file signature -> file text
    0xF5A2: 0xF040,  # highlighter -> pencil
    0xF5A5: 0xF0C5,  # layers -> copy
    0xF5BC: 0xF1B9,  # truck -> car
    0xF5C7: 0xF043,  # tint slash -> tint
    0xF5FD: 0xF24D,  # layer group -> clone
    0xF61F: 0xF002,  # microscope -> search
    0xF624: 0xF0E4,  # gauge
    0xF625: 0xF0E4,  # gauge
    0xF62A: 0xF0E4,  # gauge
    0xF65D: 0xF07B,  # folder minus -> folder
    0xF65E: 0xF07C,  # folder plus -> folder open
    0xF6A9: 0xF026,  # volume mute -> volume off
    0xF6E3: 0xF0E3,  # hammer -> gavel
    0xF6FF: 0xF0E8,  # network wired -> sitemap
    0xF70E: 0xF15C,  # scroll -> file text
    0xF756: 0xF001,  # music
    0xF780: 0xF1DE,  # sliders
    0xF796: 0xF0E8,  # ethernet -> sitemap
    0xF7D8: 0xF0AD,  # tools -> wrench
    0xF815: 0xF108,  # screen -> desktop
    0xF83E: 0xF201,  # wave -> line chart
    0xF84C: 0xF009,  # grid -> th large
    0xF87C: 0xF0CA,  # list
    0xF8CC: 0xF0C9,  # bars
}

EM = 1000
ASCENT = 800
DESCENT = 200
CY = 300  # vertical centre of the prompt shapes (text mid-height)
R = 420  # radius of the round buttons


def set_names(font, family, style="Regular"):
    font.familyname = family
    font.fontname = family.replace(" ", "") + "-" + style
    font.fullname = family + " " + style
    font.weight = style
    font.appendSFNTName("English (US)", "Family", family)
    font.appendSFNTName("English (US)", "SubFamily", style)
    font.appendSFNTName("English (US)", "Fullname", family + " " + style)
    font.appendSFNTName("English (US)", "UniqueID", family + " " + style)
    font.appendSFNTName("English (US)", "PostScriptName", font.fontname)
    font.appendSFNTName("English (US)", "Preferred Family", family)
    font.appendSFNTName("English (US)", "Preferred Styles", style)


def make_mono(path):
    font = fontforge.open(DEJAVU_MONO)
    set_names(font, MONO_FAMILY)
    font.generate(path)
    font.close()


def make_icons(path):
    font = fontforge.open(ICON_SOURCE)
    present = {g.unicode for g in font.glyphs() if g.unicode > 0}
    for target, source in sorted(ICON_MAP.items()):
        if target in present:
            continue
        if source not in present:
            raise SystemExit("make-fonts: icon U+%04X has no source glyph U+%04X" % (target, source))
        # A reference keeps the outline once; the new code point gets a glyph of its own.
        name = "uni%04X" % target
        glyph = font.createChar(target, name)
        src = None
        for g in font.glyphs():
            if g.unicode == source:
                src = g
                break
        glyph.width = src.width
        glyph.addReference(src.glyphname)
        glyph.unlinkRef()
    set_names(font, ICON_FAMILY, "Solid")
    font.generate(path)
    font.close()


# --- Drawing of the prompt glyphs ------------------------------------------------------------------


def circle(pen, cx, cy, r, clockwise=False):
    k = 0.5523 * r
    pts = [(cx + r, cy), (cx, cy + r), (cx - r, cy), (cx, cy - r)]
    ctrl = [((cx + r, cy + k), (cx + k, cy + r)), ((cx - k, cy + r), (cx - r, cy + k)),
            ((cx - r, cy - k), (cx - k, cy - r)), ((cx + k, cy - r), (cx + r, cy - k))]
    if clockwise:
        pen.moveTo(pts[0])
        order = [3, 2, 1, 0]
        prev = 0
        for i in order:
            c1, c2 = ctrl[i]
            pen.curveTo(c2, c1, pts[i])
        pen.closePath()
        return
    pen.moveTo(pts[0])
    for i in range(4):
        c1, c2 = ctrl[i]
        pen.curveTo(c1, c2, pts[(i + 1) % 4])
    pen.closePath()


def polygon(pen, pts):
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def rounded_rect(pen, x0, y0, x1, y1, r):
    k = 0.5523 * r
    pen.moveTo((x0 + r, y0))
    pen.lineTo((x1 - r, y0))
    pen.curveTo((x1 - r + k, y0), (x1, y0 + r - k), (x1, y0 + r))
    pen.lineTo((x1, y1 - r))
    pen.curveTo((x1, y1 - r + k), (x1 - r + k, y1), (x1 - r, y1))
    pen.lineTo((x0 + r, y1))
    pen.curveTo((x0 + r - k, y1), (x0, y1 - r + k), (x0, y1 - r))
    pen.lineTo((x0, y0 + r))
    pen.curveTo((x0, y0 + r - k), (x0 + r - k, y0), (x0 + r, y0))
    pen.closePath()


def ring(pen, cx, cy, r, w):
    circle(pen, cx, cy, r)
    circle(pen, cx, cy, r - w)


def regular(cx, cy, r, n, start):
    return [(cx + r * math.cos(start + 2 * math.pi * i / n), cy + r * math.sin(start + 2 * math.pi * i / n))
            for i in range(n)]


class Prompts:
    def __init__(self):
        self.font = fontforge.font()
        self.font.em = EM
        self.font.ascent = ASCENT
        self.font.descent = DESCENT
        self.font.encoding = "UnicodeFull"
        self.letters = fontforge.open(DEJAVU_BOLD)
        self.symbols = fontforge.open(DEJAVU)
        set_names(self.font, PROMPT_FAMILY)

    def new(self, cp, width=1000):
        glyph = self.font.createChar(cp, "uni%04X" % cp)
        glyph.width = width
        return glyph

    def label(self, glyph, text, cx, cy, height, source=None):
        """Adds the outlines of `text` (DejaVu Sans Bold) centred at (cx, cy), `height` units tall."""
        source = source or self.letters
        layers = []
        advance = 0.0
        for ch in text:
            src = source[ord(ch)] if ord(ch) in source else None
            if src is None:
                continue
            layer = src.foreground.dup()
            layer.is_quadratic = False
            layers.append((layer, advance))
            advance += src.width
        if not layers:
            return False
        cap = 1493.0 if source is self.letters else 1493.0
        scale = height / cap
        total = advance * scale
        result = glyph.foreground
        for layer, x in layers:
            layer.transform(psMat.compose(psMat.translate(x, 0), psMat.scale(scale)))
            layer.transform(psMat.translate(cx - total / 2.0, cy - height / 2.0))
            result += layer
        glyph.foreground = result
        return True

    def finish(self, glyph):
        glyph.correctDirection()

    # Shapes ---------------------------------------------------------------------------------------

    def button(self, cp, text):
        g = self.new(cp)
        circle(g.glyphPen(replace=False), 500, CY, R)
        self.label(g, text, 500, CY, 380)
        self.finish(g)

    def shape_button(self, cp, kind):
        g = self.new(cp)
        pen = g.glyphPen(replace=False)
        if kind != "cross":
            circle(pen, 500, CY, R)
            pen = g.glyphPen(replace=False)
        s = 190
        if kind == "cross":
            w = 45
            for a in (math.pi / 4, -math.pi / 4):
                dx, dy = math.cos(a), math.sin(a)
                nx, ny = -dy * w, dx * w
                polygon(pen, [(500 - dx * s + nx, CY - dy * s + ny), (500 + dx * s + nx, CY + dy * s + ny),
                              (500 + dx * s - nx, CY + dy * s - ny), (500 - dx * s - nx, CY - dy * s - ny)])
            g.removeOverlap()
            circle(g.glyphPen(replace=False), 500, CY, R)
        elif kind == "circle":
            ring(pen, 500, CY, s, 60)
        elif kind == "square":
            polygon(pen, [(500 - s, CY - s), (500 + s, CY - s), (500 + s, CY + s), (500 - s, CY + s)])
            polygon(pen, [(500 - s + 60, CY - s + 60), (500 - s + 60, CY + s - 60), (500 + s - 60, CY + s - 60),
                          (500 + s - 60, CY - s + 60)])
        elif kind == "triangle":
            outer = regular(500, CY - 30, 230, 3, math.pi / 2)
            inner = regular(500, CY - 30, 110, 3, math.pi / 2)
            polygon(pen, outer)
            polygon(pen, list(reversed(inner)))
        self.finish(g)

    def diamond(self, cp, filled):
        """Four face buttons as a diamond of dots, the one at `filled` (0 S, 1 E, 2 W, 3 N) solid."""
        g = self.new(cp)
        pen = g.glyphPen(replace=False)
        spots = [(500, CY - 260), (760, CY), (240, CY), (500, CY + 260)]
        for i, (x, y) in enumerate(spots):
            if i == filled:
                circle(pen, x, y, 130)
            else:
                ring(pen, x, y, 130, 40)
        self.finish(g)

    def dpad(self, cp, arms, xbox=False):
        """A D-pad with the arms in `arms` ("lr", "ud" or "all") solid and the others outlined."""
        g = self.new(cp)
        pen = g.glyphPen(replace=False)
        w = 150
        l = 420
        if xbox:
            circle(pen, 500, CY, 450)
            circle(pen, 500, CY, 400)
        cross = [(500 - w, CY - l), (500 + w, CY - l), (500 + w, CY - w), (500 + l, CY - w), (500 + l, CY + w),
                 (500 + w, CY + w), (500 + w, CY + l), (500 - w, CY + l), (500 - w, CY + w), (500 - l, CY + w),
                 (500 - l, CY - w), (500 - w, CY - w)]
        polygon(pen, cross)
        # Arms that are not named are hollowed out.
        hollow = []
        if arms == "lr":
            hollow = ["u", "d"]
        elif arms == "ud":
            hollow = ["l", "r"]
        inset = 50
        for arm in hollow:
            if arm == "u":
                box = (500 - w + inset, CY + w, 500 + w - inset, CY + l - inset)
            elif arm == "d":
                box = (500 - w + inset, CY - l + inset, 500 + w - inset, CY - w)
            elif arm == "l":
                box = (500 - l + inset, CY - w + inset, 500 - w, CY + w - inset)
            else:
                box = (500 + w, CY - w + inset, 500 + l - inset, CY + w - inset)
            x0, y0, x1, y1 = box
            polygon(pen, [(x0, y0), (x0, y1), (x1, y1), (x1, y0)])
        self.finish(g)

    def pill(self, cp, text):
        g = self.new(cp, 1200)
        rounded_rect(g.glyphPen(replace=False), 60, CY - 260, 1140, CY + 260, 240)
        self.label(g, text, 600, CY, 260)
        self.finish(g)

    def key(self, cp, text, width=1000, symbol=False):
        """A key cap: a rounded square with the key's name (or a symbol glyph) knocked out."""
        g = self.new(cp, width)
        rounded_rect(g.glyphPen(replace=False), 40, CY - 440, width - 40, CY + 440, 140)
        height = 420 if len(text) == 1 else (300 if len(text) == 2 else 230)
        if not self.label(g, text, width / 2.0, CY, height, self.symbols if symbol else None):
            circle(g.glyphPen(replace=False), width / 2.0, CY, 120)
        self.finish(g)

    def arrow_key(self, cp, direction):
        g = self.new(cp)
        pen = g.glyphPen(replace=False)
        rounded_rect(pen, 40, CY - 440, 960, CY + 440, 140)
        angle = {"l": math.pi, "r": 0.0, "u": math.pi / 2, "d": -math.pi / 2}[direction]
        polygon(g.glyphPen(replace=False), list(reversed(regular(500, CY, 250, 3, angle))))
        self.finish(g)

    def symbol(self, cp, kind):
        g = self.new(cp)
        pen = g.glyphPen(replace=False)
        if kind == "record":
            circle(pen, 500, CY, 330)
        elif kind == "star":
            pts = []
            for i in range(10):
                r = 440 if i % 2 == 0 else 180
                a = math.pi / 2 + math.pi * i / 5
                pts.append((500 + r * math.cos(a), CY + r * math.sin(a)))
            polygon(pen, pts)
        elif kind == "gear":
            pts = []
            for i in range(32):
                r = 440 if (i // 2) % 2 == 0 else 330
                a = 2 * math.pi * i / 32
                pts.append((500 + r * math.cos(a), CY + r * math.sin(a)))
            polygon(pen, pts)
            circle(pen, 500, CY, 140)
        elif kind == "slow":
            # A snail's shell: a ring with a dot, over a foot.
            ring(pen, 520, CY + 60, 280, 90)
            circle(pen, 520, CY + 60, 90)
            rounded_rect(g.glyphPen(replace=False), 80, CY - 300, 940, CY - 200, 50)
        elif kind == "back":
            polygon(pen, [(80, CY), (420, CY + 340), (420, CY + 120), (920, CY + 120), (920, CY - 120),
                          (420, CY - 120), (420, CY - 340)])
        elif kind == "card":
            polygon(pen, [(180, CY - 440), (820, CY - 440), (820, CY + 440), (360, CY + 440), (180, CY + 260)])
            for i in range(4):
                x = 320 + i * 120
                polygon(pen, [(x, CY + 180), (x, CY + 360), (x + 70, CY + 360), (x + 70, CY + 180)])
        elif kind == "usb":
            rounded_rect(pen, 300, CY - 440, 700, CY + 160, 60)
            polygon(g.glyphPen(replace=False), [(360, CY + 160), (360, CY + 440), (640, CY + 440), (640, CY + 160)])
            polygon(g.glyphPen(replace=False), [(420, CY + 260), (420, CY + 360), (480, CY + 360), (480, CY + 260)])
            polygon(g.glyphPen(replace=False), [(520, CY + 260), (520, CY + 360), (580, CY + 360), (580, CY + 260)])
        elif kind == "trophy":
            polygon(pen, [(220, CY + 420), (780, CY + 420), (700, CY + 20), (560, CY - 80), (560, CY - 260),
                          (720, CY - 260), (720, CY - 420), (280, CY - 420), (280, CY - 260), (440, CY - 260),
                          (440, CY - 80), (300, CY + 20)])
        elif kind == "motor":
            ring(pen, 500, CY, 420, 80)
            circle(g.glyphPen(replace=False), 500, CY, 200)
        else:
            circle(pen, 500, CY, 300)
        self.finish(g)


PROMPT_RANGES = [
    (0x2198, 0x21A7), (0x21B0, 0x21B3), (0x21BA, 0x21C3), (0x21CE, 0x21D4), (0x21DC, 0x21E8), (0x21F3, 0x21F3),
    (0x21F7, 0x2202), (0x2206, 0x2208), (0x221A, 0x221A), (0x227A, 0x227F), (0x2284, 0x2284), (0x22BF, 0x22C8),
    (0x2349, 0x2349), (0x235A, 0x2367), (0x237A, 0x237F), (0x23B2, 0x23B5), (0x23CC, 0x23CC), (0x23F4, 0x23F7),
    (0x2427, 0x2452), (0x2460, 0x246B), (0x248F, 0x248F), (0x24F5, 0x24FF), (0x2605, 0x2605), (0x2699, 0x2699),
    (0x278A, 0x278E), (0x27F6, 0x27F6), (0xFF21, 0xFF3A),
]


def make_prompts(path):
    p = Prompts()
    done = set()

    def mark(cp):
        done.add(cp)

    # Face buttons per layout: letters in circles, shapes in circles, and the generic diamond.
    for cp, text in ((0x21D0, "X"), (0x21D1, "Y"), (0x21D2, "B"), (0x21D3, "A")):
        p.button(cp, text)
        mark(cp)
    for cp, kind in ((0x21E0, "square"), (0x21E1, "triangle"), (0x21E2, "circle"), (0x21E3, "cross")):
        p.shape_button(cp, kind)
        mark(cp)
    for cp, slot in ((0x21A4, 2), (0x21A5, 3), (0x21A6, 1), (0x21A7, 0)):
        p.diamond(cp, slot)
        mark(cp)
    # D-pads: the generic one and the round one.
    for cp, arms, xbox in ((0x21CE, "lr", False), (0x21A2, "all", False), (0x21A3, "ud", False),
                           (0x2284, "lr", True), (0x227E, "all", True), (0x227F, "ud", True)):
        p.dpad(cp, arms, xbox)
        mark(cp)
    # Shoulder buttons, sticks and the system buttons as labelled pills.
    pills = {0x2198: "L1", 0x2199: "R1", 0x219A: "L2", 0x219B: "R2", 0x219C: "L3", 0x219D: "R3",
             0x219E: "LB", 0x219F: "RB", 0x21A0: "LT", 0x21A1: "RT",
             0x21B0: "L", 0x21B1: "R", 0x21B2: "ZL", 0x21B3: "ZR",
             0x21F7: "SEL", 0x21F8: "STA", 0x21F9: "SYS", 0x21FA: "VIEW", 0x21FB: "MENU", 0x21FC: "HOME",
             0x21FD: "-", 0x21FE: "+", 0x21FF: "CAP"}
    for cp, text in pills.items():
        p.pill(cp, text)
        mark(cp)
    # Arrow keys, the named keys and the function keys.
    for cp, d in ((0x23F4, "l"), (0x23F5, "r"), (0x23F6, "u"), (0x23F7, "d")):
        p.arrow_key(cp, d)
        mark(cp)
    named = {0x2427: "Alt", 0x2428: "Ctl", 0x2429: "Shf", 0x242A: "Win", 0x242B: "Cap", 0x242C: "Num",
             0x242D: "BS", 0x242E: "Ent", 0x242F: "Esc", 0x2430: "Prt", 0x2431: "Scr", 0x2432: "Pau",
             0x2433: "Ins", 0x2434: "Del", 0x2435: "Hom", 0x2436: "End", 0x2437: "PU", 0x2438: "PD",
             0x243D: "Tab", 0x243E: "Spc"}
    for cp, text in named.items():
        p.key(cp, text, 1000 if len(text) <= 2 else 1200)
        mark(cp)
    for i in range(12):
        p.key(0x2460 + i, "F%d" % (i + 1), 1000 if i < 9 else 1200)
        mark(0x2460 + i)
    for i in range(26):
        p.key(0xFF21 + i, chr(ord("A") + i))
        mark(0xFF21 + i)
    for i in range(5):
        p.key(0x278A + i, str(i + 1))
        mark(0x278A + i)
    # Overlay symbols.
    for cp, kind in ((0x2349, "record"), (0x2605, "star"), (0x2699, "gear"), (0x237A, "slow"), (0x23CC, "back"),
                     (0x2364, "card"), (0x235A, "usb"), (0x23B5, "trophy"), (0x221A, "motor")):
        p.symbol(cp, kind)
        mark(cp)
    # Every other reserved code point: a key cap holding the ordinary glyph of that code point, or
    # a dot where the text face has none.
    for lo, hi in PROMPT_RANGES:
        for cp in range(lo, hi + 1):
            if cp not in done:
                p.key(cp, chr(cp), symbol=True)
                mark(cp)

    p.font.generate(path)
    p.font.close()


def make_collection(path, icons):
    mono = fontforge.open(DEJAVU_MONO)
    set_names(mono, MONO_FAMILY)
    second = fontforge.open(icons)
    mono.generateTtc(path, (second,), layer=mono.activeLayer)
    second.close()
    mono.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mono")
    parser.add_argument("--icons")
    parser.add_argument("--prompts")
    parser.add_argument("--collection")
    args = parser.parse_args()
    if args.mono:
        make_mono(args.mono)
    if args.icons:
        make_icons(args.icons)
    if args.prompts:
        make_prompts(args.prompts)
    if args.collection:
        make_collection(args.collection, args.icons)
    return 0


if __name__ == "__main__":
    sys.exit(main())
