#!/usr/bin/env bash
# Runs a command with the Firebase emulators it needs on free loopback ports, and stops them after it:
# the Auth emulator (npm firebase-tools, installed here from its own lock file) and, when the machine
# has Google's Firestore emulator jar and Java, the Firestore emulator. Their addresses reach the
# command as ULMAREN_AUTH_EMULATOR and ULMAREN_FIRESTORE_EMULATOR (host:port); the latter stays unset,
# with the reason printed, when the jar is absent. Returns the command's exit code.
# ULMAREN_EMULATOR_PORTS="AUTH FIRESTORE" asks for those ports instead (the program built without cloud
# settings uses 9099 and 8080); when something answers on the Auth port already, the command runs with
# the emulators that are there. ULMAREN_EMULATOR_DATA=DIR keeps the Auth emulator's accounts there:
# read at the start when an earlier run left them, written when the emulators stop.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project=demo-ulmaren
jar=${FIRESTORE_EMULATOR_JAR:-/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar}

"$here/../../../scripts/install-ui-packages" "$here/emulator" || exit 1

work=$(mktemp -d)
pids=()
signals=()  # how each one is asked to stop
# The Firebase CLI gets one interrupt, as Ctrl+C would give: a second signal makes it quit without
# writing the accounts out. The Firestore emulator is terminated (it ignores SIGINT, like every
# background process of a script).
stop() {
  for i in "${!pids[@]}"; do kill "-${signals[i]}" -- "-${pids[i]}" 2>/dev/null; done
  # Writing the accounts out under a full machine takes a while; a minute is plenty.
  for pid in "${pids[@]}"; do
    for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && echo "with-emulators: process $pid did not stop within 60 s; killed" >&2
    kill -KILL -- "-$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap stop EXIT

# Free ports now; another run (ctest runs these tests side by side) or any other program may take one
# before an emulator binds it: an emulator that dies at start is started again on new ports.
free_ports() {
  read -r auth_port hub_port logging_port fs_port ws_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(5)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
}
free_ports
if [ -n "${ULMAREN_EMULATOR_PORTS:-}" ]; then
  read -r auth_port fs_port <<< "$ULMAREN_EMULATOR_PORTS"
  if curl -fs -o /dev/null "http://127.0.0.1:$auth_port/"; then
    echo "with-emulators: the emulators on 127.0.0.1:$auth_port are running already; using them"
    "$@"
    exit
  fi
fi

# Waits until a URL answers; fails at once with the log when the process died (status 2).
wait_ready() {
  local name=$1 url=$2 pid=$3 log=$4
  for _ in $(seq 600); do
    curl -fs -o /dev/null "$url" && return 0
    if ! kill -0 "$pid" 2>/dev/null; then echo "with-emulators: $name died:" >&2; cat "$log" >&2; return 2; fi
    sleep 0.1
  done
  echo "with-emulators: $name not ready after 60 s:" >&2; cat "$log" >&2; return 1
}

data_args=()
if [ -n "${ULMAREN_EMULATOR_DATA:-}" ]; then
  data=$(realpath -m "$ULMAREN_EMULATOR_DATA")
  mkdir -p "$data" || exit 1
  [ -f "$data/firebase-export-metadata.json" ] && data_args+=(--import "$data")
  data_args+=(--export-on-exit "$data")
fi
start_auth() {
  cat > "$work/firebase.json" <<JSON
{ "emulators": { "auth": { "host": "127.0.0.1", "port": $auth_port },
                 "hub": { "host": "127.0.0.1", "port": $hub_port },
                 "logging": { "host": "127.0.0.1", "port": $logging_port },
                 "ui": { "enabled": false } } }
JSON
  # The CLI finds "the" emulator hub of a project through a file in the temporary folder: its own
  # folder keeps a run that writes its accounts out from asking another run's hub.
  (cd "$work" && TMPDIR="$work" exec setsid "$here/emulator/node_modules/.bin/firebase" emulators:start --only auth \
    --project "$project" "${data_args[@]}" > "$work/auth.log" 2>&1) &
  pids+=($!)
  signals+=(INT)
  wait_ready "Auth emulator" "http://127.0.0.1:$auth_port/" "${pids[-1]}" "$work/auth.log"
}
start_firestore() {
  setsid java -Duser.language=en -cp "$jar" com.google.cloud.datastore.emulator.firestore.CloudFirestore \
    --host 127.0.0.1 --port "$fs_port" --websocket_port "$ws_port" --project_id "$project" \
    --single_project_mode true > "$work/firestore.log" 2>&1 &
  pids+=($!)
  signals+=(TERM)
  wait_ready "Firestore emulator" "http://127.0.0.1:$fs_port/" "${pids[-1]}" "$work/firestore.log"
}
# Runs start_<name>, on new free ports again while the emulator dies at start (three tries); ports
# asked for with ULMAREN_EMULATOR_PORTS are kept. A new pick changes only this emulator's ports.
start_with_retries() {
  local status keep
  for attempt in 1 2 3; do
    "start_$1"
    status=$?
    [ "$status" -ne 2 ] || [ -n "${ULMAREN_EMULATOR_PORTS:-}" ] && return "$status"
    if [ "$attempt" -lt 3 ]; then
      echo "with-emulators: starting the $1 emulator again on other ports" >&2
      keep=("$auth_port" "$hub_port" "$logging_port" "$fs_port" "$ws_port")
      free_ports
      if [ "$1" = auth ]; then fs_port=${keep[3]} ws_port=${keep[4]}
      else auth_port=${keep[0]} hub_port=${keep[1]} logging_port=${keep[2]}; fi
    fi
  done
  return 1
}

start_with_retries auth || exit 1
export ULMAREN_AUTH_EMULATOR="127.0.0.1:$auth_port"

if [ -f "$jar" ] && command -v java >/dev/null; then
  start_with_retries firestore || exit 1
  export ULMAREN_FIRESTORE_EMULATOR="127.0.0.1:$fs_port"
else
  echo "with-emulators: SKIPPING the Firestore emulator tests: $jar or java is not installed" \
       "(Debian's google-cloud-cli-firestore-emulator and openjdk-17 provide them)"
fi

"$@"
