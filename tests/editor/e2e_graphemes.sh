#!/usr/bin/env bash
# Characters a reader sees as one, in the real program under X: a letter with a combining accent,
# a flag and an emoji family. Right steps over each whole, typed letters land beside them, Delete
# takes each whole, and the saved bytes hold every character whole.
# usage: e2e_graphemes.sh PROGRAM
program=$1
source "$(dirname "$0")/../e2e/lib.sh"

work="$E2E_TMP/files"
mkdir -p "$work"
e2e_start_x

# "Ae" U+0301, a space, the flag of France (two regional indicators), a space, a family (man,
# woman, girl joined by U+200D), " z".
accent='e\xcc\x81'
flag='\xf0\x9f\x87\xab\xf0\x9f\x87\xb7'
family='\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7'
printf "A$accent $flag $family z" >"$work/marks.txt"
e2e_start_app "$program" "$work/marks.txt"

e2e_keys ctrl+Home Right Right
e2e_type "1"
e2e_keys Right Right
e2e_type "2"
e2e_keys Right Delete
e2e_type "3"
e2e_keys Home Right Delete
e2e_keys F12
choose "Save As" "$work/saved.txt"
printf "A1 ${flag}2 3 z" >"$work/expected.txt"
same "$work/saved.txt" "$work/expected.txt"
echo "PASS"
