#!/bin/sh
# Regenerates the committed PNG icons from the SVG, up to the sizes a screen of twice the density
# needs. Only needed after editing the SVG: the build installs the committed PNGs and never runs a
# renderer. Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
cd "$(dirname "$0")/icons"
id=org.velmopellin.VelmoPellin
for size in 16 32 48 64 96 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png "$id.svg" --output "$id-$size.png"
done
