#!/bin/sh
# Runs one program with a session bus, a home and a settings store of its own:
# HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR in a
# fresh folder, GSettings in dconf (started on demand by that bus, keeping its
# database in that folder), and nothing else on the bus. The bus and the folder
# go with the program.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 program [args...]" >&2; exit 2; }
top=$(mktemp -d "${TMPDIR:-/tmp}/tovik-bus.XXXXXX")
chmod 700 "$top"
mkdir -p "$top/home" "$top/config" "$top/data" "$top/cache" "$top/run" "$top/services"
chmod 700 "$top/run"
cat >"$top/services/ca.desrt.dconf.service" <<SERVICE
[D-BUS Service]
Name=ca.desrt.dconf
Exec=/usr/libexec/dconf-service
SERVICE
cat >"$top/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$top/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$top/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export HOME="$top/home" XDG_CONFIG_HOME="$top/config" XDG_DATA_HOME="$top/data" XDG_CACHE_HOME="$top/cache"
export XDG_RUNTIME_DIR="$top/run" GSETTINGS_BACKEND=dconf TOVIK_PRIVATE_BUS=1
started=$(dbus-daemon --config-file "$top/session.conf" --fork --print-address=1 --print-pid=1)
DBUS_SESSION_BUS_ADDRESS=$(echo "$started" | sed -n 1p)
bus_pid=$(echo "$started" | sed -n 2p)
export DBUS_SESSION_BUS_ADDRESS
status=0
"$@" || status=$?
kill "$bus_pid" 2>/dev/null || true
# dconf's service leaves with its bus; the folder goes once it has.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -z "$(find "$top/run" -maxdepth 1 -name 'bus*' 2>/dev/null)" ] && break
  sleep 0.2
done
rm -rf "$top"
exit "$status"
