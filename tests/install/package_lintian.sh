#!/usr/bin/env bash
# lintian on both packages: no error, and the executables carry the
# distribution's hardening: no hardening-* tag, informational ones included.
# lintian's hardening-no-fortify-functions only guesses from the functions a
# program imports (a call whose buffer size the compiler can prove safe needs
# no checking variant), so fortification is shown by the checking variants
# the executables do import instead.
#
#   package_lintian.sh OUT_DIR
set -euo pipefail
out=$1
# lintian refuses to run as root unless told; the packages are only read.
report=$(lintian --fail-on error --allow-root --tag-display-limit 0 --display-info \
  "$out"/debs/*.deb) || {
  echo "$report"
  echo "FAIL: lintian reports errors" >&2
  exit 1
}
echo "$report"
failed=0
if grep 'hardening-' <<<"$report" | grep -qv 'hardening-no-fortify-functions'; then
  echo "FAIL: executables built without the distribution's hardening" >&2
  failed=1
fi
for program in posicast posicast-headless posiview; do
  if ! objdump -T "$out/root/usr/bin/$program" | grep -E '__[a-z0-9_]+_chk' |
    grep -qv '__stack_chk_fail'; then
    echo "FAIL: $program imports no fortified function: built without _FORTIFY_SOURCE" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "ok: lintian reports no error, and the executables are hardened"
exit "$failed"
