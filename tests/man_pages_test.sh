#!/usr/bin/env bash
# The man pages: groff shows no warning for any of them, each has its
# sections, and the pages of the three learning programs list every error
# code and every place of common/errors.h.
# man_pages_test.sh SOURCE_DIR PAGE...
set -euo pipefail
source_dir=$1
shift
command -v groff >/dev/null || { echo "groff (groff-base) is missing"; exit 77; }

codes=$(sed -n 's/^ *k[A-Za-z]* = \([0-9]*\),.*/\1/p' "$source_dir/common/errors.h")
places=$(sed -n 's/^ *k[A-Za-z]* = 0x\([0-9A-F]*\),.*/\1/p' "$source_dir/common/errors.h")
[ -n "$codes" ] && [ -n "$places" ] || { echo "no codes or places found in common/errors.h"; exit 1; }

status=0
for page in "$@"; do
  warnings=$(groff -k -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
  text=$(groff -k -man -Tutf8 -P-cbou "$page" 2>/dev/null)
  case "$page" in
    */cs/*) sections="JMÉNO POUŽITÍ POPIS SOUBORY NÁVRATOVÝ PŘÍKLADY VIZ" ;;
    *) sections="NAME SYNOPSIS DESCRIPTION FILES EXIT EXAMPLES SEE" ;;
  esac
  for section in $sections; do
    grep -q "^$section" <<<"$text" || { echo "$page: no section $section"; status=1; }
  done
  case "$page" in
    */bpreport.1 | */bpimport.1) continue ;;
  esac
  for code in $codes; do
    grep -q "^ *$(printf %03d "$code")\b" <<<"$text" || { echo "$page: error $code is not listed"; status=1; }
  done
  for place in $places; do
    grep -q "^ *0*$place\b\|^ *$place\b" <<<"$text" || { echo "$page: place $place is not listed"; status=1; }
  done
done
exit $status
