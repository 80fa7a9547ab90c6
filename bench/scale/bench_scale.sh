#!/usr/bin/env bash
# Start-up and shutdown of the agent at scale, at the default timing (no time
# scale): generates N brokers with brokersim-broker --generate (25,000 nodes
# each by default), one queue manager and one simulated broker per broker,
# lays out the matching installation, starts the agent and prints
#   - the time from the agent's start to its ready message (ZVXA000I),
#   - the time from the agent's start to complete definition tables (every
#     node of every broker in the flow-node table),
#   - the agent's resident memory at that point (and that of its children),
#   - the time from SIGTERM to the agent's exit.
#
# usage: bench/scale/bench_scale.sh [BROKERS] [GROUPS FLOWS NODES]
#   BROKERS defaults to 1; GROUPS FLOWS NODES (per group, per flow) to 10 25 100.
# BUILD_DIR (default build) names the build to use; KEEP=1 keeps the run
# directory; TABLES_LIMIT (seconds, default 600) bounds the wait for complete
# tables, after which the shutdown is measured all the same; GROUP_SIGNAL=1
# sends SIGTERM to the agent's whole process group (its children too), as a
# service manager does.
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
for p in "$jx" "$sim" "$host" "$console" "$agent_program" "$build/zvxaqmux"; do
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
echo '<ZvxAgent agentId="SCALE" discoveryInterval="300" defaultCollectNodeData="YES">' >"$cfg"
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
started=$(now)
setsid "${launch[@]}" "$agent_program" "$cfg" >"$run/agent.out" 2>&1 &
agent=$!
ready=
complete=
limit=${TABLES_LIMIT:-600}
deadline=$(( $(date +%s) + limit ))
while [ "$(date +%s)" -lt "$deadline" ]; do
  kill -0 "$agent" 2>/dev/null || { echo "the agent ended early" >&2; cat "$run/agent.out" "$log" >&2; exit 1; }
  if [ -z "$ready" ] && grep -q ZVXA000I "$log" 2>/dev/null; then ready=$(now); fi
  if [ -n "$ready" ]; then
    # Each flow's nodes arrive together: the tables are complete once every
    # flow's last node is in the flow-node table.
    got=$("$console" sample ZVXTDFFN --where "NODE_LABEL = $last_label" --format csv 2>/dev/null | tail -n +2 | wc -l)
    if [ "$got" -ge "$flows_total" ]; then complete=$(now); break; fi
  fi
  sleep 0.05
done
[ -n "$complete" ] || { echo "the tables were not complete within $limit s" >&2; complete=$(now); }
rss=$(rss_kb "$agent")
children=0
for c in $(pgrep -P "$agent" zvxaqmux || true); do children=$((children + $(rss_kb "$c"))); done
total_nodes=$((brokers * groups * flows * nodes))
# Every node is there (counted after the figures above were taken).
rows=0
for i in $(seq 1 "$brokers"); do
  subnode=$(printf 'SCALEBRK%02d:SCAL:ZVXB' "$i")
  for g in $(seq 0 $((groups - 1))); do
    n=$("$console" sample ZVXTDFFN --subnode "$subnode" --where "EXEC_GROUP = $(printf 'EG%03d' "$g")" --format csv |
      tail -n +2 | wc -l)
    rows=$((rows + n))
  done
done

stop_at=$(now)
if [ "${GROUP_SIGNAL:-0}" = 1 ]; then kill -TERM -- "-$agent"; else kill -TERM "$agent"; fi
wait "$agent" || true
stopped=$(now)
agent=

echo "brokers                      $brokers ($groups groups x $flows flows x $nodes nodes = $((groups * flows * nodes)) nodes each, $total_nodes in all)"
echo "start to ZVXA000I            $(elapsed "$started" "$ready") s"
echo "start to complete tables     $(elapsed "$started" "$complete") s"
echo "ZVXA000I to complete tables  $(elapsed "$ready" "$complete") s"
echo "agent resident memory        $((rss / 1024)) MiB (zvxaqmux children: $((children / 1024)) MiB)"
echo "flow-node table rows         $rows of $total_nodes"
echo "SIGTERM to exit              $(elapsed "$stop_at" "$stopped") s"
