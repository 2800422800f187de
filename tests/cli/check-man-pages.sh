#!/bin/sh
# The manual pages render at 80 columns without a warning and without a line
# wider than the terminal.
# Usage: check-man-pages.sh PAGE...
set -eu
width=80
status=0
for page in "$@"; do
    warnings=$(groff -t -ww -z -man "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$page: $warnings"; status=1; }
    rendered=$(MANWIDTH=$width man -l "$page" 2>&1 >/dev/null)
    [ -z "$rendered" ] || { echo "$page: $rendered"; status=1; }
    wide=$(MANWIDTH=$width man -l "$page" 2>/dev/null | awk -v w=$width 'length > w')
    [ -z "$wide" ] || { echo "$page: wider than $width columns:"; echo "$wide"; status=1; }
done
exit $status
