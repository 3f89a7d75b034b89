#!/usr/bin/env bash
# Converts documents of every kind through the real LibreOffice, pandoc and weasyprint.
#   tests/convert/run.sh <build-dir>
set -euo pipefail
[[ $# -eq 1 ]] || {
  echo "usage: $0 <build-dir>" >&2
  exit 2
}
exec "$1/tests/convert/convert_tools_test" --gtest_brief=1
