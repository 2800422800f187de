#!/bin/sh
# The engine words nothing a person reads: no text marked for translation, no
# sentence in a string literal, and no link to the front ends' words.
# Usage: check-engine-words.sh ENGINE_SOURCE_DIR "ENGINE_LINK_LIBRARIES"
set -u
dir=$1
libraries=$2
failed=0

# Code without its comments (whole-line ones and those after code) and
# without the compiler's messages to the developer.
code() {
    perl -0pe 's{static_assert\([^;]*\);}{$& =~ tr/\n//cdr}gse; s{^[ \t]*//[^\n]*}{}gm; s{[ \t]//[ \t][^\n]*}{}g' "$@"
}

for file in "$dir"/*.cpp "$dir"/*.h "$dir"/*.in; do
    [ -f "$file" ] || continue
    marked=$(code "$file" | grep -nE '\btr\(|QT_TR(ANSLATE)?_NOOP|translate\(')
    # Two words in a literal: a sentence, or a part of one.
    sentences=$(code "$file" | grep -nE '"[^"]*[A-Za-z]{2,} [A-Za-z]{2,}[^"]*"')
    if [ -n "$marked$sentences" ]; then
        echo "words in the engine, $file:"
        printf '%s\n%s\n' "$marked" "$sentences" | sed '/^$/d'
        failed=1
    fi
done

for library in $(echo "$libraries" | tr ';' ' '); do
    case $library in
    quorvex_words | quorvex_ui | quorvex_output | Qt::Widgets | Qt*Widgets)
        echo "the engine links $library (its libraries: $libraries)"
        failed=1
        ;;
    esac
done
exit $failed
