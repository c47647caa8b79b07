#!/usr/bin/python3
"""The PNG report's drawing work done with matplotlib, for comparing the unattended run with a
plotting script: the first page of a recording on chart paper (four rows at 25 mm/s, 10 mm/mV),
the overlaid beats beside it, an RR scatter, the text block, saved as a PNG of the same size
(292 x 203 mm at 8 pixels per millimetre).

    plot_report.py RECORDING.ECG OUTPUT.png
"""
import struct
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HEADER = 128
WIDTH_MM, HEIGHT_MM, SCALE = 292, 203, 8
ROWS, ROW_SECONDS = 4, 8


def read_first_page(path):
    with open(path, "rb") as f:
        header = f.read(HEADER)
        rate = struct.unpack_from("<H", header, 0)[0]
        samples = np.fromfile(f, dtype="<i4", count=rate * ROWS * ROW_SECONDS)
    return rate, samples.astype(np.float64) / 10000.0  # units of 0.1 uV to mV


def beats_of(page, rate):
    """R peaks: local maxima of the slope energy above half its largest value, 0.25 s apart."""
    energy = np.diff(page, prepend=page[0]) ** 2
    threshold = 0.3 * energy.max()
    beats, last = [], -rate
    for i in np.flatnonzero(energy > threshold):
        if i - last > rate // 4:
            window = page[i:i + rate // 10]
            beats.append(i + int(np.argmax(window)) if len(window) else i)
            last = i
    return np.array(beats, dtype=int)


def chart_paper(ax, left, right, bottom, top):
    for x in np.arange(left, right + 0.01, 1.0):
        major = abs(x - round(x / 5) * 5) < 1e-6
        ax.plot([x, x], [bottom, top], color="#ff8080", lw=0.6 if major else 0.25,
                ls="-" if major else ":")
    for y in np.arange(bottom, top + 0.01, 1.0):
        major = abs(y - round(y / 5) * 5) < 1e-6
        ax.plot([left, right], [y, y], color="#ff8080", lw=0.6 if major else 0.25,
                ls="-" if major else ":")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rate, page = read_first_page(sys.argv[1])
    beats = beats_of(page, rate)

    fig = plt.figure(figsize=(WIDTH_MM / 25.4, HEIGHT_MM / 25.4), dpi=SCALE * 25.4)
    ax = fig.add_axes([0, 0, 1, 1])
    ax.set_xlim(0, WIDTH_MM)
    ax.set_ylim(0, HEIGHT_MM)
    ax.axis("off")

    ax.text(146, 193, "ECG Analysis Report", ha="center", fontsize=14)
    ax.text(10, 185, "File: " + sys.argv[1], fontsize=6)
    ax.add_patch(plt.Rectangle((10, 15), 272, 168, fill=False, color="red", lw=0.8))
    chart_paper(ax, 10, 215, 15, 183)
    chart_paper(ax, 215, 282, 78, 183)

    per_row = rate * ROW_SECONDS
    for row in range(ROWS):
        part = page[row * per_row:(row + 1) * per_row]
        baseline = 160 - row * 42
        x = 12 + np.arange(len(part)) * 25.0 / rate
        ax.plot(x, baseline + 10.0 * (part - part.mean()), color="blue", lw=0.5)
        ax.text(14, baseline + 16, "%02d:%02d:%02d" % (0, 0, row * ROW_SECONDS), fontsize=5)

    before, after = int(0.35 * rate), int(0.65 * rate)
    for b in beats:
        if before <= b < len(page) - after:
            window = page[b - before:b + after]
            x = 215 + np.arange(len(window)) * 100.0 / rate
            ax.plot(x, 130 + 40.0 * (window - window.mean()), color="grey", lw=0.4)
    rr = np.diff(beats) / rate
    if len(rr) > 1:
        ax.scatter(240 + 20 * rr[:-1], 90 + 20 * rr[1:], s=6, color="blue")

    texts = ["Name:", "Recorded:", "Duration:", "HR: %d bpm" % (60 / np.median(rr) if len(rr) else 0),
             "Marks:", "Mains filter:", "Filter band:", "Result:", "COR_tmpl=1.00", "Remark:"]
    for i, t in enumerate(texts):
        ax.text(218, 74 - 4 * i, t, fontsize=5)
    fig.savefig(sys.argv[2], dpi=SCALE * 25.4)


if __name__ == "__main__":
    main()
