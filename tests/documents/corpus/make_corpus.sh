#!/usr/bin/env bash
# Writes the golden corpus: each file NAME.txt, and editor/NAME.txt with the bytes the editor must
# show for it. Run again after adding a case; the files are committed.
set -euo pipefail
cd "$(dirname "$0")"

# golden NAME FILE_BYTES [EDITOR_BYTES]: printf formats; the editor bytes default to the file's.
golden() {
  printf "$2" >"$1.txt"
  printf "${3-$2}" >"editor/$1.txt"
}

golden empty ''
golden ascii_crlf 'First line\r\nSecond line\r\n'
golden ascii_lf 'First line\nSecond line\n'
golden ascii_cr 'First line\rSecond line\r'
golden mixed_line_ends 'crlf\r\nlf\ncr\rlf\n\n\r\r\nend'
golden no_final_line_end 'one\r\ntwo'
golden utf8 'caf\xc3\xa9 \xe2\x82\xac \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80\r\n'
golden utf8_bom '\xef\xbb\xbfcaf\xc3\xa9\r\n' 'caf\xc3\xa9\r\n'
golden utf8_bom_only '\xef\xbb\xbf' ''
golden nul_and_controls 'a\x00b\x01\x02\x07\x08\t\x0b\x0c\x1b\x7f\x00\r\n\x00'
# Damaged bytes in UTF-8 text (fewer than its valid sequences): still UTF-8, each byte kept.
golden utf8_few_invalid 'caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac \xe6\xbc\xa2 \xff\xfe end\xc3\r\n'
golden legacy_1252 'caf\xe9 \x80 5, \x93quoted\x94\r\n' \
  'caf\xc3\xa9 \xe2\x82\xac 5, \xe2\x80\x9cquoted\xe2\x80\x9d\r\n'
# Windows-1252 text holding one byte pair that is well-formed UTF-8 (\xc9\xa0, \xdf\x85).
golden legacy_1252_utf8_lookalike '\xc9\xa0l\xe9gant, stra\xdf\x85 gr\xfc\xdfe\r\n' \
  '\xc3\x89\xc2\xa0l\xc3\xa9gant, stra\xc3\x9f\xe2\x80\xa6 gr\xc3\xbc\xc3\x9fe\r\n'
golden legacy_undefined '\x81\x8d\x8f\x90\x9d\r\n' '\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d\r\n'
golden utf16le_bom '\xff\xfeA\x00\r\x00\n\x00\xe9\x00=\xd8\x00\xde' 'A\r\n\xc3\xa9\xf0\x9f\x98\x80'
golden utf16be_bom '\xfe\xff\x00A\x00\n\x20\xac' 'A\n\xe2\x82\xac'
# UTF-16 that is not all text: a lone surrogate shows as its three-byte form, an odd final byte
# as F8-FB and its low six bits; both are written back as they were.
golden utf16le_odd_length '\xff\xfeA\x00B' 'A\xf9\x82'
golden utf16le_unpaired '\xff\xfe=\xd8A\x00' '\xed\xa0\xbdA'
golden utf16be_lone_low_and_odd '\xfe\xff\x00A\xdc\x00\x00\n\x7f' 'A\xed\xb0\x80\n\xf9\xbf'

# Every byte value once: legacy text, one character per byte (the table test checks which).
# It has no editor file; the corpus test checks its round trip.
printf '%b' "$(printf '\\x%02x' $(seq 0 255))" >all_bytes.txt
head -c 4096 /dev/zero >nuls.txt
cp nuls.txt editor/nuls.txt
# A fixed pseudo-random binary file: the same bytes on every machine. It holds more damaged UTF-8
# sequences than valid ones, so it opens as legacy text; like all_bytes.txt it has no editor file.
LC_ALL=C awk 'BEGIN { x = 12345; for (i = 0; i < 4096; i++) {
  x = (x * 1103515245 + 12345) % 2147483648; printf "%c", int(x / 65536) % 256 } }' >binary.txt
