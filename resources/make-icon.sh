#!/bin/sh
# Rebuilds Application.ico (16 to 256 px, 32 bits per pixel) from application.png.
# Needs ImageMagick.
set -eu
cd "$(dirname "$0")"
convert application.png -define icon:auto-resize=256,128,96,64,48,32,16 -depth 8 \
    -type TrueColorAlpha Application.ico
