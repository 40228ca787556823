"""Loads libRTFerryClient through ctypes, as a Python program that defines no
has_cap_sys_nice does, and asks the library's own answer: the process's CAP_SYS_NICE."""
import ctypes
import os
import sys

CAP_SYS_NICE = 23


def cap_sys_nice_from_status():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("CapEff:"):
                return (int(line.split()[1], 16) >> CAP_SYS_NICE) & 1
    raise RuntimeError("no CapEff line")


def main(path):
    lib = ctypes.CDLL(path)
    lib.RTCerrorMessage.restype = ctypes.c_char_p
    checks = [
        ("has_cap_sys_nice(own pid)", lib.has_cap_sys_nice(os.getpid()),
         cap_sys_nice_from_status()),
        ("has_cap_sys_nice(-1)", lib.has_cap_sys_nice(-1), 0),
        ("RTCerrorMessage(1)", lib.RTCerrorMessage(1), b"Timeout"),
    ]
    bad = [(what, got, want) for what, got, want in checks if got != want]
    for what, got, want in bad:
        print(f"ctypes_load: {what} = {got!r}, expected {want!r}", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
