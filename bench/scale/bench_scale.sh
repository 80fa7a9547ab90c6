#!/usr/bin/env bash
# Start-up and shutdown of the agent at scale, at the default timing (no time
# scale): generates N brokers with brokersim-broker --generate (25,000 nodes
# each by default), one queue manager and one simulated broker per broker,
# lays out the matching installation, starts the agent and prints
#   - the time from the agent's start to its ready message (ZVXA000I),
#   - the time from the agent's start to complete definition tables (every
#     node of every admitted broker in the flow-node table),
#   - the brokers complete, the brokers named as waiting for their threads
#     (ZVXA166W) and the queued thread starts (ZVXA017I, one per waiting
#     broker when none is half admitted),
#   - the agent's resident memory at that point (and that of its children),
#   - the time from SIGTERM to the agent's exit.
# Each round also times one broker's replies parsed and merged through the
# definitions path (bench_definitions_reread, one read) and pairs ZVXA000I to
# complete tables with that time for the complete brokers read one after the
# other; the closing note gives the median and range of the paired ratio.
#
# usage: bench/scale/bench_scale.sh [BROKERS] [GROUPS FLOWS NODES]
#   BROKERS defaults to 1; GROUPS FLOWS NODES (per group, per flow) to 10 25 100.
# BUILD_DIR (default build) names the build to use; KEEP=1 keeps the run
# directory; TABLES_LIMIT (seconds, default 600) bounds the wait for complete
# tables, after which the shutdown is measured all the same; GROUP_SIGNAL=1
# sends SIGTERM to the agent's whole process group (its children too), as a
# service manager does; MAX_THREADS sets maximumAgentCollectionThreads (the
# agent's default when unset); ROUNDS (default 1) starts the agent that many
# times against the same brokers.
set -euo pipefail
brokers=${1:-1}
groups=${2:-10}
flows=${3:-25}
nodes=${4:-100}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
case "$build" in /*) ;; *) build=$here/$build ;; esac

jx=$build/platform/jx/jxadmin
sim=$build/tools/brokersim/broker/brokersim-broker
host=$build/tools/brokersim/host/brokersim-host
console=$build/platform/framework/zvxconsole
agent_program=$build/zvxagent
reread=$build/bench/definitions/bench_definitions_reread
rounds=${ROUNDS:-1}
for p in "$jx" "$sim" "$host" "$console" "$agent_program" "$build/zvxaqmux" "$reread"; do
  [ -x "$p" ] || { echo "missing $p: build first" >&2; exit 2; }
done

run=$(mktemp -d /tmp/zvxscale.XXXXXX)
export ZVX_RUN_DIR=$run
export ZVX_MSG_PATH=$here/base/messages
export ZVX_HOST_ROOT=$run/host
export YLORV_LOG_PATH=$run
export JX_DATA_DIR=$run/jx
# The default timing: nothing is shortened.
unset ZVX_TIME_SCALE

pids=()
qmgrs=()
agent=
cleanup() {
  [ -n "$agent" ] && kill "$agent" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for qm in "${qmgrs[@]}"; do "$jx" stop "$qm" >/dev/null 2>&1 || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "run directory kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT
trap "exit 130" INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# Queue managers, generated brokers and the installation.
desc=$run/host.desc
echo "boot 1700000000" >"$desc"
cfg=$run/zvx.xml
threads_attr=
[ -n "${MAX_THREADS:-}" ] && threads_attr=" maximumAgentCollectionThreads=\"$MAX_THREADS\""
echo "<ZvxAgent agentId=\"SCALE\" discoveryInterval=\"300\" defaultCollectNodeData=\"YES\"$threads_attr>" >"$cfg"
for i in $(seq 1 "$brokers"); do
  qm=$(printf 'SCALEQM%02d' "$i")
  broker=$(printf 'SCALEBRK%02d' "$i")
  uuid=$(printf '5ca1e000-0000-4000-8000-%012d' "$i")
  "$jx" create "$qm" >/dev/null
  "$jx" start "$qm" >/dev/null
  qmgrs+=("$qm")
  for q in SYSTEM.BROKER.ADMIN.QUEUE SYSTEM.BROKER.CONTROL.QUEUE; do "$jx" define "$qm" local "$q" >/dev/null; done
  "$jx" define "$qm" model SYSTEM.BROKER.MODEL.QUEUE >/dev/null
  # The generated broker under its own UUID (the first line names it).
  "$sim" --generate "$broker" "$groups" "$flows" "$nodes" |
    awk -v u="$uuid" 'NR == 1 { $3 = u } { print }' >"$run/$broker.desc"
  "$sim" "$qm" "$run/$broker.desc" >"$run/$broker.out" 2>&1 &
  pids+=($!)
  printf 'broker %s trbx-new\n  qmgr %s\n  uuid %s\n  pid %d\n  running 1700003600\n' \
    "$broker" "$qm" "$uuid" $((5000 + i)) >>"$desc"
  echo "  <ConnectQueueManager name=\"$qm\"/>" >>"$cfg"
done
echo '</ZvxAgent>' >>"$cfg"
printf 'package trbx-runtime-7.0.1-1\ninstall /opt/trbx/7.0 7.0.0.1\n' >>"$desc"
"$host" "$ZVX_HOST_ROOT" "$desc"
for i in $(seq 1 "$brokers"); do
  broker=$(printf 'SCALEBRK%02d' "$i")
  for _ in $(seq 1 600); do
    grep -q '^ready' "$run/$broker.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^ready' "$run/$broker.out" || { echo "simulated broker $broker did not start" >&2; cat "$run/$broker.out" >&2; exit 1; }
done

# The agent's user must be in the groups "jxbrkrs" and "jxm".
launch=()
if [ "$(id -u)" -eq 0 ]; then
  getent group jxbrkrs >/dev/null || groupadd jxbrkrs
  getent group jxm >/dev/null || groupadd jxm
  launch=(setpriv --groups "$(getent group jxbrkrs | cut -d: -f3),$(getent group jxm | cut -d: -f3)" --)
fi

log=$run/logs/messages.log
flows_total=$((brokers * groups * flows))
last_label="Node $((nodes - 1))"
total_nodes=$((brokers * groups * flows * nodes))
# The log of this round (from byte $1 of the log on).
round_log() { tail -c +"$(($1 + 1))" "$log" 2>/dev/null || true; }
# The brokers named as waiting in this round.
waiting_brokers() { { round_log "$1" | grep -o 'Broker SCALEBRK[0-9]* waits' || true; } | sort -u | wc -l; }
ratios=()
for round in $(seq 1 "$rounds"); do
  mark=$(stat -c %s "$log" 2>/dev/null || echo 0)
  started=$(now)
  setsid "${launch[@]}" "$agent_program" "$cfg" >"$run/agent.out" 2>&1 &
  agent=$!
  ready=
  complete=
  waiting=0
  limit=${TABLES_LIMIT:-600}
  deadline=$(( $(date +%s) + limit ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    kill -0 "$agent" 2>/dev/null || { echo "the agent ended early" >&2; cat "$run/agent.out" "$log" >&2; exit 1; }
    if [ -z "$ready" ] && round_log "$mark" | grep -q ZVXA000I; then
      ready=$(now)
      # The waiting brokers are named in the first discovery pass, before ZVXA000I.
      waiting=$(waiting_brokers "$mark")
    fi
    if [ -n "$ready" ]; then
      # Each flow's nodes arrive together: the tables are complete once every
      # flow of every admitted broker has its last node in the flow-node table.
      got=$("$console" sample ZVXTDFFN --where "NODE_LABEL = $last_label" --format csv 2>/dev/null | tail -n +2 | wc -l)
      if [ "$got" -ge $(( (brokers - waiting) * groups * flows )) ]; then complete=$(now); break; fi
    fi
    sleep 0.05
  done
  [ -n "$complete" ] || { echo "the tables were not complete within $limit s" >&2; complete=$(now); }
  rss=$(rss_kb "$agent")
  children=0
  for c in $(pgrep -P "$agent" zvxaqmux || true); do children=$((children + $(rss_kb "$c"))); done
  # Every node is there and every broker is complete or waits whole (counted
  # after the figures above were taken).
  rows=0
  full=0
  for i in $(seq 1 "$brokers"); do
    subnode=$(printf 'SCALEBRK%02d:SCAL:ZVXB' "$i")
    n_broker=0
    for g in $(seq 0 $((groups - 1))); do
      n=$("$console" sample ZVXTDFFN --subnode "$subnode" --where "EXEC_GROUP = $(printf 'EG%03d' "$g")" --format csv |
        tail -n +2 | wc -l)
      n_broker=$((n_broker + n))
    done
    rows=$((rows + n_broker))
    [ "$n_broker" -eq $((groups * flows * nodes)) ] && full=$((full + 1))
  done
  queued=$(round_log "$mark" | grep -c ZVXA017I || true)

  stop_at=$(now)
  if [ "${GROUP_SIGNAL:-0}" = 1 ]; then kill -TERM -- "-$agent"; else kill -TERM "$agent"; fi
  wait "$agent" || true
  stopped=$(now)
  agent=

  # The same replies parsed and merged, one broker's worth, one read.
  parse_ms=$("$reread" "$groups" "$flows" "$nodes" 1 | awk '/^first complete read/ { print $(NF - 1) }')
  parse_s=$(awk -v ms="$parse_ms" -v n="$full" 'BEGIN { printf "%.2f", ms * n / 1000 }')
  to_complete=$(elapsed "$ready" "$complete")
  ratio=$(awk -v a="$to_complete" -v b="$parse_s" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  ratios+=("$ratio")

  [ "$rounds" -gt 1 ] && echo "round $round"
  echo "brokers                      $brokers ($groups groups x $flows flows x $nodes nodes = $((groups * flows * nodes)) nodes each, $total_nodes in all)"
  echo "collection thread limit      ${MAX_THREADS:-default}"
  echo "start to ZVXA000I            $(elapsed "$started" "$ready") s"
  echo "start to complete tables     $(elapsed "$started" "$complete") s"
  echo "ZVXA000I to complete tables  $to_complete s"
  echo "brokers complete             $full of $brokers; named waiting (ZVXA166W) $waiting; queued starts (ZVXA017I) $queued"
  echo "parse and merge, in a row    $parse_s s ($parse_ms ms per broker x $full complete brokers)"
  echo "paired ratio                 $ratio (ZVXA000I to complete tables / parse and merge)"
  echo "agent resident memory        $((rss / 1024)) MiB (zvxaqmux children: $((children / 1024)) MiB)"
  echo "flow-node table rows         $rows of $total_nodes"
  echo "SIGTERM to exit              $(elapsed "$stop_at" "$stopped") s"
done
printf '%s\n' "${ratios[@]}" | grep -v n/a | sort -n | awk '
  { v[NR] = $1 }
  END {
    if (NR == 0) exit
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "paired ratio over %d rounds: median %.2f, range %.2f to %.2f\n", NR, m, v[1], v[NR]
  }'
