#!/usr/bin/env python3
"""Draws the contact and bubble pictures of the chat window as 24-bit BMP files.

contacts.bmp: a strip of six 64x64 pictures (doctor, doctor offline, service, service offline,
patient, patient offline) on magenta, the list's transparent colour. doctor/patient/services.bmp
and their back_ variants: the pictures beside one's own and the other side's transcript bubbles.
Run it again after changing a drawing; the BMP files are kept in the repository.
"""
import math
import os
import struct

SIZE = 64
MAGENTA = (255, 0, 255)
ROLES = {
    # coat colour, accent colour, accent shape
    "doctor": ((250, 250, 250), (210, 30, 40), "cross"),
    "services": ((40, 150, 90), (30, 30, 30), "headset"),
    "patient": ((50, 110, 200), (250, 200, 60), "heart"),
}
SKIN = (240, 200, 160)


def grey(colour):
    g = int(0.3 * colour[0] + 0.59 * colour[1] + 0.11 * colour[2])
    g = 110 + g // 3
    return (g, g, g)


def figure_pixel(x, y, role, background, offline):
    coat, accent, shape = ROLES[role]
    cx = SIZE / 2
    colour = background
    # shoulders: lower half of an ellipse
    if ((x - cx) / 26) ** 2 + ((y - 64) / 24) ** 2 <= 1 and y >= 40:
        colour = coat
        if coat == (250, 250, 250) and abs(x - cx) < 1.5:
            colour = (200, 200, 200)  # the coat's opening
    # head
    if (x - cx) ** 2 + (y - 24) ** 2 <= 12 ** 2:
        colour = SKIN
    if shape == "cross" and (abs(x - 42) <= 1.5 and 48 <= y <= 58 or abs(y - 53) <= 1.5 and 37 <= x <= 47):
        colour = accent
    if shape == "headset":
        r = math.hypot(x - cx, y - 24)
        if 13 <= r <= 15.5 and y <= 26:
            colour = accent
        if (abs(x - (cx - 14)) <= 2.5 or abs(x - (cx + 14)) <= 2.5) and 22 <= y <= 30:
            colour = accent
    if shape == "heart":
        hx, hy = (x - 42) / 5.0, (53 - y) / 5.0
        if (hx * hx + hy * hy - 1) ** 3 - hx * hx * hy ** 3 <= 0:
            colour = accent
    if offline and colour != background:
        colour = grey(colour)
    return colour


def picture(role, background, offline=False):
    return [[figure_pixel(x + 0.5, y + 0.5, role, background, offline) for x in range(SIZE)] for y in range(SIZE)]


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    strip = [[] for _ in range(SIZE)]
    for role in ("doctor", "services", "patient"):
        for offline in (False, True):
            for y, row in enumerate(picture(role, MAGENTA, offline)):
                strip[y] += row
    write_bmp(os.path.join(here, "contacts.bmp"), strip)
    for role in ROLES:
        write_bmp(os.path.join(here, role + ".bmp"), picture(role, (225, 240, 236)))
        write_bmp(os.path.join(here, "back_" + role + ".bmp"), picture(role, (255, 236, 220)))


main()
