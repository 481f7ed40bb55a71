#!/usr/bin/env bash
# High-DPI: the real program under QT_SCALE_FACTOR=2 against itself at scale 1. The window is twice
# as large in device pixels, each control sits at twice its stored place with twice its size,
# text and icons are drawn at the screen's resolution rather than enlarged from a smaller
# drawing, and the window offers the desktop an icon for every size at twice the pixels.
# usage: e2e_scale.sh PROGRAM ARTIFACT_DIR
program=$1
artifacts=$2
source "$(dirname "$0")/../e2e/lib.sh"

# The stored client area in pixels at scale 1 (10950 x 5745 twips), and the stored places of the
# controls in it (left top width height), from app/stored_properties.h.
client_width=730
client_height=383
declare -A controls=(
  [Text1]="8 64 409 305"
  [Calendar1]="464 112 265 209"
  [Label1]="656 352 73 17"
)
# Window background around the controls (0x00E0E0E0).
background='#E0E0E0'

# run_at SCALE: starts the program at that scale factor and leaves behind its window's size in
# width_SCALE/height_SCALE, its picture in $E2E_TMP/window-SCALE.png and the sizes of the icons
# it offers the window manager in icons_SCALE.
run_at() {
  local scale=$1
  export QT_SCALE_FACTOR=$scale
  e2e_start_app "$program" "$E2E_TMP/text.txt"
  unset QT_SCALE_FACTOR
  local info
  info=$(xwininfo -id "$E2E_WINDOW")
  printf -v "width_$scale" %s "$(sed -n 's/^ *Width: //p' <<<"$info")"
  printf -v "height_$scale" %s "$(sed -n 's/^ *Height: //p' <<<"$info")"
  /usr/bin/import -window "$E2E_WINDOW" "$E2E_TMP/window-$scale.png"
  # xprop shortens long properties unless told otherwise; the icons' pictures are not text.
  printf -v "icons_$scale" %s "$(xprop -len 100000000 -id "$E2E_WINDOW" -notype _NET_WM_ICON \
    | LC_ALL=C grep -ao 'Icon ([0-9]* x [0-9]*)' | LC_ALL=C sed 's/Icon (\([0-9]*\) x \([0-9]*\))/\1x\2/' \
    | sort -un | tr '\n' ' ')"
  if [ "$scale" = 2 ]; then
    e2e_screenshot "$artifacts/scale-2.png"
  fi
  kill "$E2E_APP_PID"
  e2e_wait_exit 10
}

# bounds IMAGE SCALE LEFT TOP WIDTH HEIGHT: the box (left top right bottom, in the image's pixels)
# around whatever differs from the window background in the given window area (scale-1 pixels,
# widened by a margin so that a control drawn off its place is still seen).
bounds() {
  local image=$1 scale=$2 margin=6
  local x=$((($3 - margin) * scale)) y=$((($4 - margin) * scale))
  local w=$((($5 + 2 * margin) * scale)) h=$((($6 + 2 * margin) * scale))
  local box
  # The added border of background colour gives -trim a known colour to take away; it also
  # shifts every position by one.
  box=$(/usr/bin/convert "$image" -crop "${w}x${h}+${x}+${y}" +repage -bordercolor "$background" \
    -border 1 -fuzz 4% -format '%@' info:)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || e2e_fail "nothing drawn in $*"
  local left=$((x + BASH_REMATCH[3] - 1)) top=$((y + BASH_REMATCH[4] - 1))
  echo "$left $top $((left + BASH_REMATCH[1])) $((top + BASH_REMATCH[2]))"
}

# detail IMAGE GEOMETRY: how much fine detail the area holds (mean difference from a blurred
# copy), and how far it is from being made of 2 x 2 blocks (mean difference from a copy with each
# block filled by one of its pixels). An area enlarged smoothly from half the pixels has little of
# the first; one enlarged by doubling pixels has none of the second.
detail() {
  /usr/bin/convert "$1" -crop "$2" +repage -colorspace gray \
    \( -clone 0 -blur 0x1 -clone 0 -compose difference -composite \) \
    \( -clone 0 -sample 50% -sample 200% -clone 0 -compose difference -composite \) \
    -delete 0 -format '%[fx:mean*1000] ' info: | tr -s ' \n' ' '
}

# Some text in the editor, so that its drawing is compared too.
printf 'The quick brown fox 0123456789\nJumps over the lazy dog\n' >"$E2E_TMP/text.txt"
# Twice the window needs a larger screen than the other end-to-end tests use; 96 dpi so that Qt's
# own factor from the screen is 1 and only QT_SCALE_FACTOR scales.
e2e_start_x -dpi 96 -screen 0 1920x1200x24
run_at 1
run_at 2

echo "# the window is twice its stored size in device pixels"
echo "scale 1: ${width_1}x${height_1}, scale 2: ${width_2}x${height_2}"
[ "$width_1" = "$client_width" ] || e2e_fail "window width at scale 1 is $width_1, not $client_width"
menu_height=$((height_1 - client_height))
[ "$menu_height" -gt 0 ] || e2e_fail "window height at scale 1 is $height_1, no room for the menu bar"
[ "$width_2" = $((2 * width_1)) ] && [ "$height_2" = $((2 * height_1)) ] \
  || e2e_fail "window at scale 2 is ${width_2}x${height_2}, not twice ${width_1}x${height_1}"

echo "# every control at twice its stored place, twice its size"
for name in "${!controls[@]}"; do
  read -r left top width height <<<"${controls[$name]}"
  top=$((top + menu_height))
  read -r l1 t1 r1 b1 <<<"$(bounds "$E2E_TMP/window-1.png" 1 "$left" "$top" "$width" "$height")"
  read -r l2 t2 r2 b2 <<<"$(bounds "$E2E_TMP/window-2.png" 2 "$left" "$top" "$width" "$height")"
  echo "$name: stored $left,$top ${width}x$height; drawn at scale 1 $l1,$t1-$r1,$b1; at scale 2 $l2,$t2-$r2,$b2"
  # At scale 1 the control is drawn within its stored place.
  [ "$l1" -ge "$left" ] && [ "$t1" -ge "$top" ] && [ "$r1" -le $((left + width)) ] \
    && [ "$b1" -le $((top + height)) ] || e2e_fail "$name is not at its stored place at scale 1"
  for pair in "$l1 $l2" "$t1 $t2" "$r1 $r2" "$b1 $b2"; do
    read -r one two <<<"$pair"
    off=$((two - 2 * one))
    [ "${off#-}" -le 2 ] || e2e_fail "$name at scale 2 is off twice its scale-1 place by $off px"
  done
done

echo "# text and icons drawn at the screen's resolution, not enlarged"
read -r calendar_left calendar_top _ <<<"${controls[Calendar1]}"
read -r label_left label_top label_width label_height <<<"${controls[Label1]}"
read -r text_left text_top _ <<<"${controls[Text1]}"
# scale-1 areas (left top width height): the menu bar's captions, the editor's first lines, the
# Quit link, the calendar's arrow icon for the previous month.
areas=(
  "0 0 160 $menu_height"
  "$((text_left + 2)) $((text_top + menu_height + 2)) 200 30"
  "$label_left $((label_top + menu_height)) $label_width $label_height"
  "$calendar_left $((calendar_top + menu_height)) 32 28"
)
/usr/bin/convert "$E2E_TMP/window-1.png" -filter triangle -resize 200% "$E2E_TMP/enlarged.png"
for area in "${areas[@]}"; do
  read -r left top width height <<<"$area"
  geometry="$((2 * width))x$((2 * height))+$((2 * left))+$((2 * top))"
  read -r fine blocks <<<"$(detail "$E2E_TMP/window-2.png" "$geometry")"
  read -r fine_enlarged blocks_enlarged <<<"$(detail "$E2E_TMP/enlarged.png" "$geometry")"
  echo "area $geometry: detail $fine (enlarged from scale 1: $fine_enlarged), off blocks $blocks ($blocks_enlarged)"
  awk -v a="$fine" -v b="$fine_enlarged" 'BEGIN { exit !(a >= 1.5 * b) }' \
    || e2e_fail "area $geometry at scale 2 is blurred like an enlargement"
  awk -v a="$blocks" -v b="$blocks_enlarged" 'BEGIN { exit !(a >= 0.5 * b) }' \
    || e2e_fail "area $geometry at scale 2 is made of doubled pixels"
done

echo "# the window's icon for the desktop at twice the pixels of each size"
echo "icons at scale 1: $icons_1; at scale 2: $icons_2"
# Up to the largest image there is: beyond it an enlargement is all anyone could offer.
largest=$(tr ' ' '\n' <<<"$icons_1" | sed -n 's/x.*//p' | sort -n | tail -n 1)
for size in $icons_1; do
  side=$((2 * ${size%x*}))
  [ "$side" -le "$largest" ] || side=$largest
  [[ " $icons_2 " == *" ${side}x${side} "* ]] \
    || e2e_fail "the ${size} icon has no ${side}px image at scale 2: $icons_2"
done

echo "e2e_scale: all passed"
