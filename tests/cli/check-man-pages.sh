#!/bin/sh
# The manual pages render at 80 columns without a warning, without a line
# wider than the terminal and without a word or option hyphenated across
# lines; each page's .TH carries the program's version.
# Usage: check-man-pages.sh VERSION PAGE...
set -eu
version=$1
shift
width=80
status=0
for page in "$@"; do
    warnings=$(groff -t -ww -z -man "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$page: $warnings"; status=1; }
    rendered=$(MANWIDTH=$width man -l "$page" 2>&1 >/dev/null)
    [ -z "$rendered" ] || { echo "$page: $rendered"; status=1; }
    wide=$(MANWIDTH=$width man -l "$page" 2>/dev/null | awk -v w=$width 'length > w')
    [ -z "$wide" ] || { echo "$page: wider than $width columns:"; echo "$wide"; status=1; }
    # A hyphen (U+2010 in UTF-8, - otherwise) that ends a line after a letter.
    broken=$(MANWIDTH=$width man -l "$page" 2>/dev/null | grep -E '[[:alnum:]](‐|-)$' || true)
    [ -z "$broken" ] || { echo "$page: hyphenated across lines:"; echo "$broken"; status=1; }
    grep -q "^\.TH .* \"[^\"]* $version\" " "$page" ||
        { echo "$page: .TH does not carry version $version"; status=1; }
done
exit $status
