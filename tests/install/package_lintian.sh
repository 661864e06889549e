#!/usr/bin/env bash
# lintian on both packages: no error.
#
#   package_lintian.sh OUT_DIR
set -euo pipefail
out=$1
# lintian refuses to run as root unless told; the packages are only read.
lintian --fail-on error --allow-root --tag-display-limit 0 "$out"/debs/*.deb
echo "ok: lintian reports no error"
