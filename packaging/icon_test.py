"""The icon's outline at small sizes: on a dark panel and on a light one, every pixel of the
icon's edge is at most one pixel from a colour that stands out from the panel by 3:1, so the
shape never melts into the panel (a light rim does it on dark panels, the dark outline on
light ones).

Usage: icon_test.py ICON.svg   (needs rsvg-convert and pngtopam)
"""

import subprocess
import sys

icon = sys.argv[1]
panels = {"dark": (0x1E, 0x1E, 0x1E), "light": (0xF0, 0xF0, 0xF0)}


def render(size):
    """The icon at size x size pixels, as rows of (r, g, b, alpha)."""
    png = subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), icon],
                         check=True, capture_output=True).stdout
    pam = subprocess.run(["pngtopam", "-alphapam"], input=png, check=True,
                         capture_output=True).stdout
    header, pixels = pam.split(b"ENDHDR\n", 1)
    fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:] if b" " in line)
    assert int(fields[b"DEPTH"]) == 4 and int(fields[b"MAXVAL"]) == 255, header
    width = int(fields[b"WIDTH"])
    return [[tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 4]) for x in range(width)]
            for y in range(int(fields[b"HEIGHT"]))]


def luminance(colour):
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4
    red, green, blue = (linear(channel) for channel in colour)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(one, other):
    darker, lighter = sorted((luminance(one), luminance(other)))
    return (lighter + 0.05) / (darker + 0.05)


def over(pixel, panel):
    alpha = pixel[3] / 255
    return tuple(round(c * alpha + p * (1 - alpha)) for c, p in zip(pixel[:3], panel))


failures = []
for size in (16, 24, 32):
    image = render(size)
    solid = lambda x, y: 0 <= x < size and 0 <= y < size and image[y][x][3] >= 128
    near = lambda x, y: [(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)
                         if solid(x + dx, y + dy)]
    edge = [(x, y) for y in range(size) for x in range(size) if solid(x, y) and
            any(not solid(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))]
    assert edge, f"nothing drawn at {size} px"
    for name, panel in panels.items():
        faint = [(x, y) for x, y in edge
                 if max(contrast(over(image[b][a], panel), panel) for a, b in near(x, y)) < 3]
        if faint:
            failures.append(f"{size} px on the {name} panel: {len(faint)} of {len(edge)} edge "
                            f"pixels fade into it, e.g. at {faint[:4]}")
if failures:
    sys.exit("FAIL: " + "; ".join(failures))
print("ok: the icon's outline stands out by 3:1 on dark and light panels at 16, 24 and 32 px")
