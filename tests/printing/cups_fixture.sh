#!/bin/sh
# A private CUPS server for the printing tests, with one PDF queue as its only and default printer.
# It touches neither the system's scheduler nor its queues: clients reach it through
# CUPS_SERVER=DIR/cups.sock, and the queue writes its PDFs into DIR/out as TITLE-job_ID.pdf.
#
#   cups_fixture.sh start DIR   start the server (stopping an earlier one in DIR) and add the queue
#   cups_fixture.sh queue DIR   add the queue again, as the default printer
#   cups_fixture.sh stop DIR    stop the server by its PID and wait until it has gone
set -eu

action=$1
dir=$2
queue=VelmoPellinTest
# The PDF backend reads its settings for a queue from /etc/cups/cups-pdf-NAME.conf, where NAME is
# the path of the device URI; a name per DIR keeps parallel runs apart.
instance=vp$(printf %s "$dir" | md5sum | cut -c1-10)
pdfconf=/etc/cups/cups-pdf-$instance.conf
export CUPS_SERVER="$dir/cups.sock"

stop() {
    if [ -f "$dir/cupsd.pid" ]; then
        pid=$(cat "$dir/cupsd.pid")
        # A PID file left by a run that died may name some other process by now.
        if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = cupsd ] && kill "$pid" 2>/dev/null; then
            # Not our child, so poll instead of wait; it takes about two seconds.
            i=0
            while kill -0 "$pid" 2>/dev/null; do
                i=$((i + 1))
                if [ $i -gt 150 ]; then
                    kill -9 "$pid" 2>/dev/null || true
                    break
                fi
                sleep 0.1
            done
        fi
        rm -f "$dir/cupsd.pid"
    fi
    rm -f "$pdfconf"
}

add_queue() {
    lpadmin -p "$queue" -v "cups-pdf:/$instance" -E \
        -P /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd -o pdftops-renderer-default=pdftocairo \
        2>/dev/null
    lpadmin -d "$queue"
}

start() {
    stop
    rm -rf "$dir"
    mkdir -p "$dir/etc/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/out"
    # The filters run as lp and must reach the spool and temporary folders.
    chmod 755 "$dir"
    chmod 1777 "$dir/spool/tmp"
    cat >"$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User lp
Group lp
SystemGroup root
FileDevice No
CONF
    # Label 2 ends each file name with its job id, so two jobs with one title do not overwrite
    # each other.
    printf 'Out %s\nLabel 2\n' "$dir/out" >"$pdfconf"

    cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
        </dev/null >"$dir/log/cupsd.out" 2>&1 &
    echo $! >"$dir/cupsd.pid"

    i=0
    until lpstat -r 2>/dev/null | grep -q 'is running'; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
            echo "cupsd did not start:" >&2
            cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
            stop
            exit 1
        fi
        sleep 0.1
    done
    add_queue
    lpstat -d
}

case $action in
start) start ;;
queue) add_queue ;;
stop) stop ;;
*)
    echo "usage: $0 start|queue|stop DIR" >&2
    exit 2
    ;;
esac
