#!/bin/sh
# Rebuilds the hicolor theme icons below 256 px from resources/application.png,
# which is itself installed as the 256 px icon. Needs ImageMagick.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 96 128; do
    convert ../../resources/application.png -resize "${size}x${size}" -depth 8 \
        -strip "application-${size}.png"
done
