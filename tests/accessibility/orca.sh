# A real screen reader, Orca, for the tests and the benchmark: it reads the program through AT-SPI
# and speaks through a private speech-dispatcher whose log holds every utterance ("Queueing
# message |...|"), the sound going to ALSA's null device. Orca refuses to start beside another
# Orca of the same user, and the buses of another user refuse it, so as root everything runs under
# an id of its own (61026), which libnss-wrapper gives a passwd entry.
#
# Source it first, then call orca_as_reader "$0" "$@" (as root it runs the script again as that
# user and exits with its status); then source tests/e2e/lib.sh and bus.sh, start X and the buses,
# and call orca_start.

orca_uid=61026

# orca_as_reader SCRIPT PROGRAM [ARG...]: as root, runs SCRIPT again under the reader's id with a
# copy of PROGRAM that id may run (root's build folder may be closed to it), and exits with its
# status. Does nothing for any other user.
orca_as_reader() {
  [ "$(id -u)" -eq 0 ] || return 0
  local script=$1 program=$2 copy status=0
  shift 2
  copy=$(mktemp -d)
  chmod 0755 "$copy"
  cp "$program" "$copy/velmo-pellin"
  mkdir "$copy/home"
  printf 'reader:x:%s:%s:Reader:%s:/bin/sh\n' "$orca_uid" "$orca_uid" "$copy/home" >"$copy/passwd"
  printf 'reader:x:%s:\n' "$orca_uid" >"$copy/group"
  chown "$orca_uid:$orca_uid" "$copy/home"
  HOME="$copy/home" LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$copy/passwd" \
    NSS_WRAPPER_GROUP="$copy/group" \
    setpriv --reuid="$orca_uid" --regid="$orca_uid" --clear-groups --inh-caps=-all \
    bash "$script" "$copy/velmo-pellin" "$@" || status=$?
  rm -rf "$copy"
  exit "$status"
}

# Starts speech-dispatcher (the system's settings, its log at level 5, sound to nowhere) and Orca,
# and waits until Orca says it is on. Sets ORCA_SAID, the log.
orca_start() {
  local speech="$E2E_TMP/speech" home="$E2E_TMP/reader-home"
  mkdir -p "$speech/logs" "$home"
  cp -r /etc/speech-dispatcher "$speech/conf"
  chmod -R u+w "$speech/conf"
  printf '%s\n' 'LogLevel 5' 'AudioOutputMethod "alsa"' 'DefaultModule espeak-ng' \
    >>"$speech/conf/speechd.conf"
  printf 'pcm.!default { type null }\n' >"$home/.asoundrc"
  HOME="$home" speech-dispatcher -s -t 0 -C "$speech/conf" -L "$speech/logs" \
    -S "$speech/socket" -c unix_socket >"$speech/out.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for 20 test -S "$speech/socket" || e2e_fail "speech-dispatcher did not start"
  ORCA_SAID="$speech/logs/speech-dispatcher.log"
  HOME="$home" SPEECHD_ADDRESS="unix_socket:$speech/socket" orca -u "$E2E_TMP/orca" \
    >"$E2E_TMP/orca.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for 60 orca_said_since 0 'Screen reader on' \
    || e2e_fail "Orca did not start: $(tail -5 "$E2E_TMP/orca.log")"
}

# orca_said_after MARK: what Orca said since byte MARK of the log, one utterance a line as
# |words|: a message may span lines of the log, and Orca's marks between words are left out.
orca_said_after() {
  tail -c +"$(($1 + 1))" "$ORCA_SAID" 2>/dev/null | tr '\n' ' ' \
    | grep -a -o 'Queueing message |[^|]*|' | sed -e 's/^Queueing message //' -e 's/<[^>]*>//g'
}

# orca_said_since MARK EXPRESSION: whether Orca said words matching the extended expression.
orca_said_since() {
  local words
  words=$(orca_said_after "$1" | tr '\n' ' ')
  grep -a -q -E "$2" <<<"$words"
}

# Waits until Orca has said nothing new for a second (at most 15 s), so that words after the next
# key are its answer to that key and not the tail of an earlier reading (a table's whole row).
orca_wait_quiet() {
  local size last=-1 still=0 polls
  for polls in $(seq 1 50); do
    size=$(stat -c %s "$ORCA_SAID")
    if [ "$size" = "$last" ]; then
      still=$((still + 1))
      [ $still -lt 4 ] || return 0
    else
      last=$size
      still=0
    fi
    sleep 0.3
  done
}

# With Orca listening, Qt holds each key until the reader has seen it: a modifier pressed
# microseconds before its key reaches the program after it, so chords hold the modifier a while.
orca_press() {
  local key
  for key in "$@"; do
    case $key in
      *+*) xdotool keydown "${key%%+*}" sleep 0.2 key "${key#*+}" sleep 0.2 keyup "${key%%+*}" ;;
      *) xdotool key "$key" ;;
    esac
    sleep 0.1
  done
}
