#!/usr/bin/env python3
"""Plots one channel of a shot in volts against its time axis, through the C interface of
libvoridevedoz (ctypes; numpy and matplotlib).

    plot_channel.py [--diag D] [--shot N] [--sub S] [--channel C] [--out FILE.png]
                    [--library PATH]

The library finds the shot through the index database named by INDEXSERVERNAME (or the
settings file) and reads it from the transfer server that the database names. Prints the
sample count, the time axis and its step in seconds, the sum and range of the
values in volts, and where the picture is.
"""
import argparse
import ctypes
import ctypes.util
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def load(path):
    lib = ctypes.CDLL(path or ctypes.util.find_library("voridevedoz") or "libvoridevedoz.so")
    c_int, c_long, c_char_p = ctypes.c_int, ctypes.c_long, ctypes.c_char_p
    p = ctypes.POINTER
    lib.retrieveOpen.argtypes = [c_char_p, c_char_p, ctypes.c_uint, c_int]
    lib.retrieveClose.argtypes = [c_int]
    lib.retrieveErrorMessage.argtypes = [c_int]
    lib.retrieveErrorMessage.restype = c_char_p
    lib.retrieveChInfo_ex.argtypes = [c_int, c_int, p(c_long), p(c_long), p(ctypes.c_ushort),
                                      p(ctypes.c_short), c_char_p, p(ctypes.c_ushort),
                                      p(c_int), c_char_p, c_char_p, c_int]
    lib.sampleByteSize.argtypes = [c_char_p]
    lib.retrieveChVoltsDbl_ex.argtypes = [c_int, c_int, p(ctypes.c_double), c_long,
                                          p(ctypes.c_int64)]
    lib.retrieveTimeInfo2.argtypes = [c_int, c_int] + [c_char_p] * 8 + [
        p(c_int), c_char_p, p(c_long), p(ctypes.c_double), p(ctypes.c_double),
        p(ctypes.c_double), c_int, p(c_long)]
    lib.retrieveTimeData.argtypes = [c_int, c_int, p(ctypes.c_double), ctypes.c_ulong,
                                     p(c_long), c_int]
    return lib


def check(lib, what, rc):
    if rc < 0:
        sys.exit(f"plot_channel: {what}: {rc} {lib.retrieveErrorMessage(rc).decode()}")
    return rc


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--diag", default="Bolometer")
    ap.add_argument("--shot", type=int, default=12345)
    ap.add_argument("--sub", type=int, default=2)
    ap.add_argument("--channel", type=int, default=1)
    ap.add_argument("--out", default="channel.png")
    ap.add_argument("--library", help="path of libvoridevedoz.so")
    a = ap.parse_args()
    lib = load(a.library)

    h = check(lib, "retrieveOpen", lib.retrieveOpen(a.diag.encode(), b"", a.shot, a.sub))
    try:
        # The channel's size and sample type; reading its information also makes it the
        # current channel, whose time axis the library then knows.
        length, stored = ctypes.c_long(), ctypes.c_long()
        params, resolution = ctypes.c_ushort(), ctypes.c_ushort()
        dtype, frames = ctypes.c_short(), ctypes.c_int()
        image = ctypes.create_string_buffer(256)
        management, comment = ctypes.create_string_buffer(256), ctypes.create_string_buffer(256)
        check(lib, "retrieveChInfo_ex",
              lib.retrieveChInfo_ex(h, a.channel, length, stored, params, dtype, image,
                                    resolution, frames, management, comment, len(comment)))
        capacity = length.value // max(1, lib.sampleByteSize(image.value))

        volts = np.zeros(capacity, dtype=np.float64)
        count = ctypes.c_int64()
        check(lib, "retrieveChVoltsDbl_ex",
              lib.retrieveChVoltsDbl_ex(h, a.channel, volts.ctypes.data_as(
                  ctypes.POINTER(ctypes.c_double)), capacity, count))
        volts = volts[:count.value]

        # The channel's timing: which timing module triggers and clocks it, the sampling
        # cycle and the time of sample 0 in seconds (precision 1: doubles); the library
        # derives them from the channel's parameters and the timing database.
        links = [ctypes.create_string_buffer(32) for _ in range(8)]
        clock, source = ctypes.c_int(), ctypes.create_string_buffer(32)
        samples, adjust = ctypes.c_long(), ctypes.c_long()
        cycle, delay, sample0 = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
        check(lib, "retrieveTimeInfo2",
              lib.retrieveTimeInfo2(h, a.channel, *links, clock, source, samples, cycle, delay,
                                    sample0, 1, adjust))

        times = np.zeros(len(volts), dtype=np.float64)
        written = ctypes.c_long()
        check(lib, "retrieveTimeData",
              lib.retrieveTimeData(h, a.channel, times.ctypes.data_as(
                  ctypes.POINTER(ctypes.c_double)), len(times), written, 1))
        times = times[:written.value]
    finally:
        lib.retrieveClose(h)

    n = min(len(times), len(volts))
    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=100)
    ax.plot(times[:n] * 1e3, volts[:n], linewidth=0.8)
    ax.axvline(delay.value * 1e3, color="grey", linestyle="--", linewidth=0.8, label="trigger")
    ax.legend(loc="upper right")
    ax.set_xlabel("time [ms]")
    ax.set_ylabel("voltage [V]")
    ax.set_title(f"{a.diag} shot {a.shot}-{a.sub} channel {a.channel} "
                 f"({image.value.decode()}, {n} samples)")
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(a.out)

    print(f"trigger {links[0].value.decode()} {links[1].value.decode()} "
          f"{links[2].value.decode()} channel {links[3].value.decode()}, "
          f"delay {delay.value:.9f} s, cycle {cycle.value:.9f} s")
    print(f"samples {n}")
    print(f"time axis from {times[0]:.9f} s to {times[n - 1]:.9f} s, "
          f"step {times[1] - times[0]:.9f} s")
    print(f"volts sum {volts.sum():.6f}, from {volts.min():.6f} to {volts.max():.6f}")
    print(f"picture: {a.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
