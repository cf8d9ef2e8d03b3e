#!/usr/bin/env bash
# Smoke test of scripts/run's virtual printer mode, on the binaries of an existing build:
# starts scripts/run (no setup, no build) on free TCP and MQTT ports, prints a line and a cut
# over TCP, waits for the ticket picture, then sends SIGINT to the whole process group as
# Ctrl-C does and checks that scripts/run exits cleanly and that nothing it started is left
# (daemon, virtual printer, broker, the printer's link).
#
#   run-smoke.sh BUILD_DIR [MODEL]
#
# MODEL is the virtual printer's (VOLTRIN_RUN_MODEL, default tl60). With capd247 the ticket
# also holds a QR code, which must scan (zbarimg) in the ticket picture.
#
# Exits 77 (skipped) when the build has no daemon or no voltrin-vprinter.
set -uo pipefail

build_dir=$(realpath -- "${1:?usage: run-smoke.sh BUILD_DIR}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
model=${2:-tl60}
qr_data=https://voltrin.example/run-smoke
for binary in voltrin voltrin-vprinter; do
  if [ ! -x "$build_dir/$binary" ]; then
    echo "SKIP: $build_dir/$binary is not built"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/voltrin-run-smoke.XXXXXX")
run_pid=
fail() {
  echo "FAIL: $*"
  if [ -f "$tmp/run.log" ]; then
    echo "---- scripts/run output ----"
    cat "$tmp/run.log"
  fi
  [ -z "$run_pid" ] || kill -KILL -- "-$run_pid" 2>/dev/null
  rm -rf -- "$tmp"
  exit 1
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port nothing listens on, away from the usual ones; parallel tests pick their own.
free_port() {
  local port i
  for ((i = 0; i < 200; i++)); do
    port=$((20000 + RANDOM % 40000))
    [ "$port" = "${1:-}" ] && continue
    listening "$port" || { echo "$port"; return 0; }
  done
  return 1
}

# Processes of the process group $1 still alive: "pid name" lines.
group_members() {
  local stat rest pid
  for stat in /proc/[0-9]*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    pid=${rest%% *}
    # Fields after the command's closing parenthesis: state, ppid, pgrp.
    read -r _ _ pgrp _ <<<"${rest##*) }"
    [ "$pgrp" = "$1" ] && echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
  return 0
}

tcp_port=$(free_port) || fail "no free TCP port"
mqtt_port=$(free_port "$tcp_port") || fail "no free MQTT port"
tickets=$tmp/tickets

# Job control puts scripts/run in a process group of its own (its id is the group's id) whose
# members can all be signalled, and leaves SIGINT to its default instead of ignored.
set -m
TMPDIR=$tmp VOLTRIN_RUN_NO_BUILD=1 VOLTRIN_RUN_VIRTUAL=1 VOLTRIN_BUILD_DIR=$build_dir \
  VOLTRIN_RUN_MODEL=$model \
  VOLTRIN_TICKETS_DIR=$tickets VOLTRIN_TCP_PORT=$tcp_port VOLTRIN_MQTT_PORT=$mqtt_port \
  "$source_dir/scripts/run" >"$tmp/run.log" 2>&1 </dev/null &
run_pid=$!
set +m

# Waits up to $1 seconds for the command $2... to succeed while scripts/run lives.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    kill -0 "$run_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

wait_for 60 listening "$tcp_port" || fail "the daemon does not answer on TCP port $tcp_port"

ticket_written() {
  local file
  for file in "$tickets"/ticket-*.png; do
    [ -s "$file" ] && [ "$(head -c 4 "$file" | tail -c 3)" = PNG ] && return 0
  done
  return 1
}

# Until the daemon has found the printer it answers with an error: send again until a ticket
# comes out.
print_ticket() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$tcp_port" || return 1
  if [ "$model" = capd247 ]; then
    printf "Hello from the smoke test\n@qrcode '%s' qrlevel m\n@cut\n" "$qr_data" >&3
  else
    printf 'Hello from the smoke test\n@cut\n' >&3
  fi
  while read -r -t 3 reply <&3; do
    echo "reply: $reply"
  done
  exec 3<&-
  wait_for 5 ticket_written
}
wait_for 90 print_ticket || fail "no ticket picture in $tickets"
echo "ticket: $(ls "$tickets")"
if [ "$model" = capd247 ] && command -v zbarimg >/dev/null; then
  first=$(ls "$tickets"/ticket-*.png | head -n 1)
  scanned=$(zbarimg -q --raw "$first" 2>/dev/null)
  [ "$scanned" = "$qr_data" ] || fail "the ticket's QR code reads '$scanned', not '$qr_data'"
  echo "QR code: $scanned"
fi

# A ticket in three scripts: German and Greek from the model's code tables, Arabic drawn. The
# daemon logs the lines that needed a fallback, and the picture holds the ticket.
print_languages() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$tcp_port" || return 1
  printf "@utf8='Gr\xc3\xbc\xc3\x9fe 12,50 \xe2\x82\xac'\n" >&3
  printf "@utf8='\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1'\n" >&3
  printf "@utf8='\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7'\n@cut\n" >&3
  while read -r -t 3 reply <&3; do
    echo "reply: $reply"
  done
  exec 3<&-
}
tickets_before=$(ls "$tickets" | wc -l)
print_languages || fail "could not send the ticket in three scripts"
more_tickets() { [ "$(ls "$tickets" | wc -l)" -gt "$tickets_before" ]; }
wait_for 30 more_tickets || fail "no picture of the ticket in three scripts"
fallback_logged() { grep -q 'Text fallback in ".*drawn: .*(U+0645)' "$tmp/run.log"; }
wait_for 10 fallback_logged || fail "the drawn Arabic line was not logged"

members=$(group_members "$run_pid")
echo "running:"
echo "$members"
grep -q ' voltrin$' <<<"$members" || fail "no voltrin process in scripts/run's group"
grep -q ' voltrin-vprinte' <<<"$members" || fail "no voltrin-vprinter process in scripts/run's group"

link=$(sed -n 's/^Printer device: \(.*\) (control FIFO: .*)$/\1/p' "$tmp/run.log" | head -n 1)
[ -n "$link" ] || fail "scripts/run did not name the printer device"
[ -e "$link" ] || fail "the printer's link $link does not exist"

# Ctrl-C: SIGINT to every process of the foreground group.
kill -INT -- "-$run_pid"
deadline=$((SECONDS + 60))
while kill -0 "$run_pid" 2>/dev/null && ((SECONDS < deadline)); do
  sleep 0.2
done
kill -0 "$run_pid" 2>/dev/null && fail "scripts/run still runs 60 s after SIGINT"
wait "$run_pid"
status=$?
run_pid_done=$run_pid
run_pid=
[ "$status" = 0 ] || { run_pid=$run_pid_done; fail "scripts/run exited with status $status"; }

left=$(group_members "$run_pid_done")
if [ -n "$left" ]; then
  run_pid=$run_pid_done
  fail "processes left after scripts/run exited: $left"
fi
[ -e "$link" ] || [ -L "$link" ] && fail "the printer's link $link is still there"
compgen -G "$tmp/voltrin-run.*" >/dev/null && fail "scripts/run left its work directory"

echo "---- scripts/run output ----"
cat "$tmp/run.log"
rm -rf -- "$tmp"
echo "PASS"
