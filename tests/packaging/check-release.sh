#!/bin/sh
# The package as packaging/build-deb.sh makes it from the source tree: its
# configuration looks for no test dependency, its programs are hardened, two
# builds in different directories give the same bytes, and lintian finds no
# error and no warning.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

# Information and pedantic tags that stay, each with why.
ALLOWED_TAGS="
binary-has-unneeded-section         cpack strips with plain strip, which keeps the compiler's .comment
spelling-error-in-binary            \"Error occured: %d\" is the tool's own log text, kept as it is
"

# build DIR: the package built into DIR; its path is printed.
build() {
    JOBS=2 sh "$SOURCE_DIR/packaging/build-deb.sh" "$1" >"$1.log" 2>&1 ||
        { cat "$1.log"; fail "packaging/build-deb.sh $1 failed"; }
    set -- "$1"/"${APP_ID}"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package, got: $*"
    echo "$1"
}

deb=$(build "$scratch/first")
# Different in name and depth, so that no build path can hide in the bytes.
mkdir "$scratch/another"
deb_again=$(build "$scratch/another/second")
cmp "$deb" "$deb_again" || fail "two builds of one tree differ"

found=$(grep -E '^(Qt5Test_DIR|ZLIB_[A-Z_]*|UMOCKDEV_[A-Z_]*|QUORVEX_CLANGXX|CLANG_FORMAT)[:=]' \
    "$scratch/first/CMakeCache.txt" || true)
[ -z "$found" ] || fail "the package's configuration looks for test dependencies: $found"

dpkg-deb -x "$deb" "$scratch/root"
for program in "$scratch"/root/usr/bin/*; do
    readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "$program: no BIND_NOW"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$program: no GNU_RELRO"
    symbols=$(readelf -sW --dyn-syms "$program")
    printf '%s\n' "$symbols" | grep -q '__stack_chk_fail' || fail "$program: no stack protector"
    printf '%s\n' "$symbols" | grep -q '__[a-z]*_chk@' || fail "$program: no fortified functions"
done

# lintian warns on stderr that it runs as root (as CI does); the tags go to stdout.
lintian -i -E -I --pedantic --fail-on none "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err" ||
    { cat "$scratch/lintian" "$scratch/lintian.err"; fail "lintian failed"; }
cat "$scratch/lintian"
unexpected=$(grep -E '^[EWIPX]: ' "$scratch/lintian" | while read -r severity package tag rest; do
    case $severity in
    I: | P:) printf '%s\n' "$ALLOWED_TAGS" | grep -q "^$tag " && continue ;;
    esac
    echo "$severity $tag $rest"
done)
[ -z "$unexpected" ] || fail "lintian: $unexpected"
