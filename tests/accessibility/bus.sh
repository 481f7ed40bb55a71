# A private session bus and accessibility bus, as a desktop session has them, each stopped by PID
# at the end. Source it after tests/e2e/lib.sh, then call a11y_start_bus.

a11y_start_bus() {
  dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$E2E_TMP/dbus" \
    || e2e_fail "no session bus"
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$E2E_TMP/dbus")
  E2E_PIDS+=("$(sed -n 2p "$E2E_TMP/dbus")")
  export DBUS_SESSION_BUS_ADDRESS
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_TMP/atspi.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress || e2e_fail "the accessibility bus did not start"
}
