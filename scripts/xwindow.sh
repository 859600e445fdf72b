# A private virtual screen and waiting for windows on it, for the scripts that start
# the programs as a user would (sourced, not run):
#   x_start LOG [SCREEN]        starts Xvfb on a free display; sets X_DISPLAY, x_server_pid
#   x_stop                      ends it
#   x_wait_window [OPTIONS] TITLE
#                               waits for a window whose title matches the regular
#                               expression TITLE; sets wid (empty when none came)
#   x_wait_gone [OPTIONS] TITLE waits until no window matches TITLE
#   x_title_pattern TEXT        TEXT as an anchored pattern (dots and the like escaped)
# Options of the waits: --within SECONDS (whole; 60 by default: every wait is bounded),
# --every SECONDS between looks (0.1), --visible (mapped windows only), and for
# x_wait_window --pid PID (give up as soon as that program has ended).
# The waits look on X_DISPLAY, or on DISPLAY when no screen was started here.
# Needs Xvfb and xdotool.

X_DISPLAY=${X_DISPLAY:-}
x_server_pid=""

x_start() { # LOG [SCREEN]
  local log=$1 screen=${2:-1280x800x24} number_file number=""
  number_file=$(mktemp)
  # Xvfb picks a free display number and writes it once it accepts connections.
  # -noreset: the server must not restart when the last program of a run closes, or the
  # next one started then cannot connect.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$number_file" >"$log" 2>&1 &
  x_server_pid=$!
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    number=$(head -n1 "$number_file" 2>/dev/null || true)
    [ -n "$number" ] && break
    kill -0 "$x_server_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  if [ -z "$number" ]; then
    kill "$x_server_pid" 2>/dev/null || true
    x_server_pid=""
    echo "Xvfb did not start; log: $log" >&2
    return 1
  fi
  X_DISPLAY=":$number"
}

x_stop() {
  [ -n "$x_server_pid" ] || return 0
  kill "$x_server_pid" 2>/dev/null || true
  wait "$x_server_pid" 2>/dev/null || true
  x_server_pid=""
}

# Parses the wait options into the caller's locals within, every, visible, pid and
# title (the last argument).
x_wait_options_() {
  within=60 every=0.1 visible=() pid=""
  while [ $# -gt 1 ]; do
    case $1 in
      --within) within=$2; shift 2 ;;
      --every) every=$2; shift 2 ;;
      --visible) visible=(--onlyvisible); shift ;;
      --pid) pid=$2; shift 2 ;;
      *) echo "x_wait: unknown option $1" >&2; return 2 ;;
    esac
  done
  title=$1
}

x_search_() { # title, with the caller's visible
  DISPLAY=${X_DISPLAY:-${DISPLAY:-}} xdotool search "${visible[@]}" --name "$1" 2>/dev/null | head -n1 || true
}

x_wait_window() { # [--within S] [--every S] [--visible] [--pid PID] TITLE
  local within every visible pid title
  x_wait_options_ "$@" || return
  wid=""
  local deadline=$((${EPOCHREALTIME/./} + ${within%.*} * 1000000))
  while :; do
    wid=$(x_search_ "$title")
    [ -n "$wid" ] && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
    sleep "$every"
  done
}

x_wait_gone() { # [--within S] [--every S] [--visible] TITLE
  local within every visible pid title
  x_wait_options_ "$@" || return
  local deadline=$((${EPOCHREALTIME/./} + ${within%.*} * 1000000))
  while [ -n "$(x_search_ "$title")" ]; do
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
    sleep "$every"
  done
}

x_title_pattern() { # TEXT
  printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
}
