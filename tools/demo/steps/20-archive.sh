#!/usr/bin/env bash
# Demo: writes the sample shot (zip sub-shot and loose-file sub-shot), reads every channel
# back through CZipShot and shows that kind, raw size and CRC-32 equal the manifest.
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
tool="$build/tests/tools/make_sample_shot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== archive: sample shot 99 of Magnetics (sub-shot 1 zip, sub-shot 2 loose files)"
"$tool" write "$work/arc" "$src/tests/data/archive" > "$work/manifest.txt"
echo "-- manifest written"
cat "$work/manifest.txt"
"$tool" read "$work/arc" > "$work/readback.txt"
echo "-- read back (sub-shot, entry, kind, raw size, CRC-32)"
cat "$work/readback.txt"
if diff -u "$work/manifest.txt" "$work/readback.txt"; then
  echo "archive: all $(wc -l < "$work/manifest.txt") channel items read back equal to the manifest"
else
  echo "archive: read back differs from the manifest" >&2
  exit 1
fi
