#!/usr/bin/env bash
# Shared support: a parameter text in both forms, a setting from client.ini, a log line.
set -euo pipefail
echo "== support: parameter sets, settings, logging"
"${VDZ_DEMO_BUILD:?}/tools/demo/vdz_support_demo"
