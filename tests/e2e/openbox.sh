# openbox for the window tests on Xvfb. Sourced, not run; the caller sets WORK (its scratch
# directory) and DISPLAY.
#
# openbox claims the screen (and answers wmctrl -m) before it has loaded its theme, and a
# window mapped in between is never managed: it stays unmapped, and SDL waits for it forever.
# Loading the theme's fonts is slow where fontconfig's caches are not yet built (a new
# machine's first run). So a program starts only once openbox has run its --startup command,
# which it does when its start-up is complete.
start_openbox() {
    rm -f "$WORK/openbox-started"
    openbox --sm-disable --startup "touch $WORK/openbox-started" >>"$WORK/openbox.log" 2>&1 &
    OPENBOX_PID=$!
}
openbox_ready() {
    if ! kill -0 "$OPENBOX_PID" 2>/dev/null; then
        local status=0
        wait "$OPENBOX_PID" 2>/dev/null || status=$?
        echo "-- openbox ended with $status before finishing its start-up; starting it again (openbox.log)"
        start_openbox
        return 1
    fi
    [[ -e $WORK/openbox-started ]] && wmctrl -m >/dev/null 2>&1
}
