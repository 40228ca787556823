#!/usr/bin/env python3
"""Cross-checks of shot archives with Python's zipfile module.

  zipfile_check.py read ZIP MANIFEST   every sub-shot-1 row of the manifest: the entry
                                        exists, zipfile reads it (checking its CRC) and
                                        its length and CRC-32 equal the row's
  zipfile_check.py write DIR            writes archives in forms our writer never makes
                                        (stored, deflated, forced zip64, streamed with data
                                        descriptors, empty entries) and DIR/expect.txt:
                                        "<shot> <channel> <frame> <kind> <size> <crc>"
"""
import io
import sys
import zipfile
import zlib


def read(zip_path, manifest):
    rows = [l.split() for l in open(manifest) if l.startswith("1 ")]
    if not rows:
        print("no sub-shot 1 rows in", manifest)
        return 1
    with zipfile.ZipFile(zip_path) as z:
        bad = z.testzip()
        if bad is not None:
            print("zipfile: bad entry", bad)
            return 1
        for row in rows:
            _, entry, kind, raw, crc = row[:5]
            data = z.read(entry)
            info = z.getinfo(entry)
            want_kind = {zipfile.ZIP_STORED: "kind=0", zipfile.ZIP_DEFLATED: "kind=3"}[info.compress_type]
            if entry.endswith(".jls") and want_kind == "kind=0":
                want_kind = "kind=2"
            got = (want_kind, "raw=%d" % len(data), "crc=%08x" % zlib.crc32(data))
            if got != (kind, raw, crc):
                print("mismatch", entry, got, (kind, raw, crc))
                return 1
    print("zipfile: %d entries match the manifest" % len(rows))
    return 0


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)

    def seekable(self):
        return False


def write(folder):
    """One archive a form, named as the archive names them: <folder>/m01/Py/000000-000099/
    Py-<shot>-1.zip for shots 1 (stored), 2 (deflated), 3 (forced zip64), 4 (streamed)."""
    import os
    payload = bytes((i * 7 + i // 100) % 256 for i in range(20000))
    expect = []
    base_dir = folder + "/m01/Py/000000-000099"
    os.makedirs(base_dir, exist_ok=True)

    def names(shot):
        b = "Py-%d-1" % shot
        return (lambda ch: "%s/%s-%d.dat" % (b, b, ch),
                lambda ch, n: "%s/%s-%d/%s-%d-%d.jls" % (b, b, ch, b, ch, n))

    def put(shot, ch, frame, kind, data):
        expect.append("%d %d %d %d %d %08x" % (shot, ch, frame, kind, len(data), zlib.crc32(data)))

    dat, jls = names(1)
    with zipfile.ZipFile(base_dir + "/Py-1-1.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr(dat(1), payload); put(1, 1, 0, 0, payload)
        z.writestr(jls(2, 1), payload[:999]); put(1, 2, 1, 2, payload[:999])
        z.writestr(dat(3), b""); put(1, 3, 0, 0, b"")
    dat, jls = names(2)
    with zipfile.ZipFile(base_dir + "/Py-2-1.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Py-2-1.shot", b"Py,ChannelNumber,3,4\nPy,SN_a,1,4\n")
        z.writestr(dat(1), payload); put(2, 1, 0, 3, payload)
        z.writestr(jls(2, 1), payload[:3000]); put(2, 2, 1, 3, payload[:3000])
        z.writestr(dat(3), b""); put(2, 3, 0, 3, b"")
    dat, jls = names(3)
    with zipfile.ZipFile(base_dir + "/Py-3-1.zip", "w", zipfile.ZIP_DEFLATED) as z:
        with z.open(dat(1), "w", force_zip64=True) as f:
            f.write(payload)
        put(3, 1, 0, 3, payload)
        info = zipfile.ZipInfo(jls(2, 1))
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=True) as f:
            f.write(payload[:777])
        put(3, 2, 1, 2, payload[:777])
    dat, jls = names(4)
    with open(base_dir + "/Py-4-1.zip", "wb") as raw:
        with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
            with z.open(dat(1), "w") as f:
                f.write(payload)
            put(4, 1, 0, 3, payload)
            info = zipfile.ZipInfo(dat(2))
            info.compress_type = zipfile.ZIP_STORED
            with z.open(info, "w") as f:
                f.write(payload[:5000])
            put(4, 2, 0, 0, payload[:5000])
    with open(folder + "/expect.txt", "w") as f:
        f.write("\n".join(expect) + "\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "read":
        sys.exit(read(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        sys.exit(write(sys.argv[2]))
    print(__doc__)
    sys.exit(2)
