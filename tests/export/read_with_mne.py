"""Reads an EDF+ or BDF+ file with MNE's own reader and prints what it found, one item a line:
  rate HZ / samples N / start YYYY-MM-DD hh:mm:ss / channel NAME
  annotation ONSET DURATION TEXT   (seconds; one line each)
  uv VALUE                         (every sample of the first channel in microvolts, in order)"""
import sys

import mne

path = sys.argv[1]
reader = mne.io.read_raw_bdf if path.lower().endswith(".bdf") else mne.io.read_raw_edf
raw = reader(path, preload=True, verbose="error")
start = raw.info["meas_date"]
print("rate", raw.info["sfreq"])
print("samples", raw.n_times)
print("start", start.strftime("%Y-%m-%d %H:%M:%S") if start else "none")
for name in raw.ch_names:
    print("channel", name)
for a in raw.annotations:
    print("annotation", repr(float(a["onset"])), repr(float(a["duration"])), a["description"])
for value in raw.get_data()[0]:
    print("uv", repr(float(value) * 1e6))
