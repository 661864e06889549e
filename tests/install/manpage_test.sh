#!/usr/bin/env bash
# A manual page against what its programs really take: every switch their
# --help lists and every INI key their sources read must show in the page
# as man renders it, and in the sample INI file, so none of them can drift.
#
#   manpage_test.sh PAGE SOURCES SAMPLE PROGRAM...
#
# SOURCES: the directory whose INI reads count ("-" for none); SAMPLE: the
# sample INI file ("-" for none).
set -euo pipefail
page=$1 sources=$2 sample=$3
shift 3

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Wide, unhyphenated, plain ASCII: every word whole on its line.
text=$(LC_ALL=C MANWIDTH=1000 MANROFFOPT=-rHY=0 man -l "$page")
[ -n "$text" ] || fail "$page renders empty"

# A whole word of the page: not part of a longer option or key.
shows() {
  grep -qE -- "(^|[^A-Za-z0-9_-])$1([^A-Za-z0-9_-]|\$)" <<<"$2"
}

for section in SYNOPSIS OPTIONS "EXIT STATUS" SIGNALS; do
  grep -qx -- "$section" <<<"$text" || fail "$page has no section $section"
done

for program in "$@"; do
  name=$(basename "$program")
  help=$("$program" --help)
  # Option lines of the help text start with two blanks and a dash.
  options=$(grep -E '^  -' <<<"$help" | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' |
    sed 's/^[ ,]*//' | sort -u)
  [ -n "$options" ] || fail "$name --help lists no options"
  for option in $options; do
    shows "$option" "$text" || fail "$page does not show $name's option $option"
  done
done

if [ "$sources" != - ]; then
  # Every read or write of the INI file names its section and key as literals.
  pairs=$(grep -rhoE 'ini\.(Read|Write)[A-Za-z]*\("[A-Za-z_]+", "[A-Za-z_]+"' "$sources" |
    sed -E 's/.*\("([A-Za-z_]+)", "([A-Za-z_]+)"/\1 \2/' | sort -u)
  [ -n "$pairs" ] || fail "no INI keys found in $sources"
  while read -r section key; do
    shows "\\[$section\\]" "$text" || fail "$page does not show the section [$section]"
    shows "$key" "$text" || fail "$page does not show the key $key of [$section]"
    if [ "$sample" != - ]; then
      # The key in its own section of the sample, commented out or set.
      awk -v s="[$section]" -v k="$key" '
        /^[ \t]*\[/ { inside = tolower($1) == tolower(s) }
        inside && tolower($0) ~ "^[ \t;]*" tolower(k) "[ \t]*=" { found = 1 }
        END { exit !found }' "$sample" ||
        fail "$(basename "$sample") has no line for the key $key in [$section]"
    fi
  done <<<"$pairs"
fi

[ "$failed" = 0 ] && echo "ok: $(basename "$page") shows every option and key"
exit "$failed"
