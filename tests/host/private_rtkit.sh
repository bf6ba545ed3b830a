#!/bin/sh
# A RealtimeKit of the caller's own for the user nobody: a system D-Bus on a socket of its own,
# polkitd with one rule that lets nobody ask RealtimeKit, and rtkit-daemon. Run as root inside a
# mount namespace of the caller's own (unshare -m): the rule is written on a tmpfs over
# /etc/polkit-1/rules.d that only this namespace sees.
#   private_rtkit.sh COMMAND...   runs COMMAND as nobody beside it, then ends it; exits with
#                                 COMMAND's status
#   private_rtkit.sh start DIR    starts it (its bus is unix:path=DIR/socket) and leaves it running
#   private_rtkit.sh stop DIR     ends what start started
# Exits with 77 when the daemons could not be started.
set -u
if [ "${1:-}" = stop ]; then
    kill $(cat "$2/pids") 2>/dev/null
    rm -rf "$2"
    exit 0
fi
mount --make-rprivate / || exit 77
if [ "${1:-}" = start ]; then
    dir=$2
    mkdir -p "$dir" || exit 77
else
    dir=$(mktemp -d /tmp/vlxi-rtkit.XXXXXX) || exit 77
fi
chmod 755 "$dir"
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
mount -t tmpfs tmpfs /etc/polkit-1/rules.d || exit 77
cat > /etc/polkit-1/rules.d/10-vlxi-test.rules <<'RULE'
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0 && subject.user == "nobody")
        return polkit.Result.YES;
});
RULE
dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid > "$dir/bus.pid" || exit 77
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/socket"
export DBUS_SYSTEM_BUS_ADDRESS
/usr/lib/polkit-1/polkitd --no-debug > /dev/null 2>&1 &
polkit=$!
/usr/libexec/rtkit-daemon --no-canary > /dev/null 2>&1 &
rtkit=$!
echo "$rtkit $polkit $(cat "$dir/bus.pid")" > "$dir/pids"
owned() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
ready=0
for _ in $(seq 100); do
    if owned org.freedesktop.PolicyKit1 && owned org.freedesktop.RealtimeKit1; then
        ready=1
        break
    fi
    sleep 0.05
done
if [ "${1:-}" = start ]; then
    [ "$ready" = 1 ] && exit 0
    kill $(cat "$dir/pids") 2>/dev/null
    exit 77
fi
status=77
if [ "$ready" = 1 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
    status=$?
fi
kill "$rtkit" "$polkit" "$(cat "$dir/bus.pid")" 2>/dev/null
wait 2>/dev/null
rm -rf "$dir"
exit "$status"
