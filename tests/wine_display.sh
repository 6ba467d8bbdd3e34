# Sourced by the Win32 window's test and benchmark: a virtual X server and
# a Wine prefix and server of their own on it, so that Wine's desktop is on
# this display whatever else runs in the build's prefix meanwhile.
#   wine_display_start WINE SCRATCH   sets DISPLAY, WINEPREFIX, WINEDEBUG
#   wine_display_stop                 ends what wine_display_start began
wine_display_server=0

wine_display_start() {
  local wine=$1 scratch=$2
  wine_display_wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
  export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  wine_display_server=$!
  for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    kill -0 "$wine_display_server" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$scratch/display" ] || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=:$(head -n1 "$scratch/display")
  mkdir -p "$WINEPREFIX"
  "$wine_display_wineserver" -p
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  # With no window manager on the server, Wine would wait for one to let
  # each closed window go: its windows are told to manage themselves.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

wine_display_stop() {
  [ -z "${wine_display_wineserver:-}" ] || "$wine_display_wineserver" -k 2>/dev/null || true
  [ "$wine_display_server" = 0 ] || kill "$wine_display_server" 2>/dev/null || true
  wine_display_server=0
}

# PATH as Wine's programs name it, on the Z: drive.
wine_display_path() {
  local path
  path=$(readlink -f "$1")
  echo "Z:${path//\//\\}"
}
