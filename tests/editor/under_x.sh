#!/usr/bin/env bash
# Runs a Qt program on a private X server, where the PRIMARY selection and real drags exist.
# usage: under_x.sh PROGRAM [ARGUMENTS...]
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
e2e_start_x
QT_QPA_PLATFORM=xcb "$@"
