#!/usr/bin/env bash
# bench/run.sh: measures vorel-mcp and prints a table of figures, ratios and targets.
#
# Installs what is missing (build deps via scripts/setup.sh; hyperfine and jq via
# apt-get; the npm peers with `npm ci` in bench/), builds vorel-mcp in Release
# into build-bench/ and the helpers (bench/CMakeLists.txt) into build-bench/bench/,
# then times everything with hyperfine (medians) and measures peak memory with
# bench/peak_rss. Everything it runs talks to 127.0.0.1 only, and every process
# it starts is stopped when it ends. Raw results: build-bench/bench/results/.
#
#   bench/run.sh            everything (parts 1 to 6, 8 and 9)
#   bench/run.sh http-far   parts 6 and 8 only: HTTP through a proxy that adds a distant
#                           server's round trips, and a stateful server's memory over
#                           300 runs (quick to rerun after a transport change)
#   bench/run.sh revision   part 9 only: a distant server of the 2026-07-28 revision
#                           alone, with that revision pinned in the registry and not
#                           (no npm peer needed)
#
# Environment: BENCH_SCALE=N multiplies the run counts (default 1);
# BENCH_SKIP_PEERS=1 leaves out the npm peers; BENCH_RTT_MS=N sets the round
# trip of parts 6 and 9 (default 50).
set -euo pipefail

part=${1:-all}
case "$part" in
  all | http-far | revision) ;;
  *) printf 'usage: bench/run.sh [http-far | revision]\n' >&2; exit 2 ;;
esac
rtt=${BENCH_RTT_MS:-50}

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
bb="$build/bench"
res="$bb/results"
scale=${BENCH_SCALE:-1}
skip_peers=${BENCH_SKIP_PEERS:-0}
# Part 9 has no peer: none of them speaks the 2026-07-28 revision.
[ "$part" != revision ] || skip_peers=1

say() { printf '%s\n' "$*" >&2; }

# ---- what the run needs -------------------------------------------------------
"$root/scripts/setup.sh"
missing=()
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
command -v jq >/dev/null 2>&1 || missing+=(jq)
if [ "$skip_peers" != 1 ] && ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  say "bench: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

say "bench: building (Release) into $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOREL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" >/dev/null
cmake -S "$here" -B "$bb" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$bb" >/dev/null

peers=1
if [ "$skip_peers" = 1 ]; then
  peers=0
elif ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a==20&&b>=11)?0:1)'; then
  say "bench: Node.js $(node --version) is older than 20.11, which mcporter needs: peers left out"
  peers=0
elif [ ! -x "$here/node_modules/.bin/mcporter" ] || [ ! -x "$here/node_modules/.bin/mcp-inspector-cli" ] ||
     [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  say "bench: installing the npm peers (npm ci)"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

client="$build/modules/mcp/vorel-mcp"
server="$bb/minimal_server"
floor="$bb/floor_client"
peak="$bb/peak_rss"
proxy="$bb/latency_proxy"
mcporter="$here/node_modules/.bin/mcporter"
inspector="$here/node_modules/.bin/mcp-inspector-cli"

# ---- a scratch area, and a clean stop whatever happens --------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/vorel-bench.XXXXXX")
pids=()
cleanup() {
  local p
  # (The +-form: bash 3.2 calls an empty array unbound under set -u.)
  for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done
  for p in ${pids[@]+"${pids[@]}"}; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$res"
mkdir -p "$res" "$work/home" "$work/cwd"
# A fresh HOME, so that no one's own MCP configuration is read. The working
# directory has a package.json one level up: inspector-cli 1.0.5 looks for
# "../package.json" relative to the working directory and fails without one.
echo '{}' >"$work/package.json"
export HOME="$work/home"
cd "$work/cwd"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

# ---- registries and documents ----------------------------------------------------
# wait_for FILE WHAT: waits until a server has written its port to FILE.
wait_for() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  say "bench: $2 did not start"
  exit 1
}
"$server" --http --port-file "$work/port" &
pids+=($!)
wait_for "$work/port" "the HTTP server"
port=$(cat "$work/port")
url="http://127.0.0.1:$port/mcp"

export VOREL_MCP_SERVERS="$work/servers.json"
cat >"$VOREL_MCP_SERVERS" <<EOF
{"servers": {
  "small": {"transport": "stdio", "command": ["$server"]},
  "many": {"transport": "stdio", "command": ["$server", "--tools", "10000", "--pages", "100"]},
  "web": {"transport": "http", "endpoint": "$url"}
}}
EOF
# 1,000 servers: 900 stdio (with arguments and environment) and 100 HTTP.
{
  echo '{"servers": {'
  for i in $(seq 1 1000); do
    sep=","; [ "$i" = 1000 ] && sep=""
    if [ $((i % 10)) = 0 ]; then
      printf '  "remote-%04d": {"transport": "http", "endpoint": "http://127.0.0.1:9/mcp/%d", "headers": {"Authorization": "Bearer token-%d"}}%s\n' "$i" "$i" "$i" "$sep"
    else
      printf '  "local-%04d": {"transport": "stdio", "command": ["/usr/local/bin/server-%d", "--flag", "value-%d"], "env": {"LEVEL": "%d"}}%s\n' "$i" "$i" "$i" "$i" "$sep"
    fi
  done
  echo '}}'
} >"$work/servers-1000.json"
# The same 1,000 servers as editors and agents write them: JSON with comments and
# trailing commas under "mcpServers" (a command string with "args", "type"/"url"),
# and Codex's TOML; each is held to the cost of the registry in our own form.
{
  echo '{'
  echo '  // 1,000 servers, as an editor keeps them'
  echo '  "mcpServers": {'
  for i in $(seq 1 1000); do
    if [ $((i % 10)) = 0 ]; then
      printf '    "remote-%04d": {"type": "http", "url": "http://127.0.0.1:9/mcp/%d", "headers": {"Authorization": "Bearer token-%d"}}, /* remote */\n' "$i" "$i" "$i"
    else
      printf '    "local-%04d": {"command": "/usr/local/bin/server-%d", "args": ["--flag", "value-%d",], "env": {"LEVEL": "%d"}}, // local\n' "$i" "$i" "$i" "$i"
    fi
  done
  echo '  },'
  echo '}'
} >"$work/servers-1000.jsonc"
{
  echo '# 1,000 servers, as Codex keeps them'
  for i in $(seq 1 1000); do
    if [ $((i % 10)) = 0 ]; then
      printf '[mcp_servers.remote-%04d]\nurl = "http://127.0.0.1:9/mcp/%d"\nhttp_headers = { Authorization = "Bearer token-%d" }\n\n' "$i" "$i" "$i"
    else
      printf '[mcp_servers.local-%04d]\ncommand = "/usr/local/bin/server-%d"\nargs = ["--flag", "value-%d"]\nenv = { LEVEL = "%d" }\n\n' "$i" "$i" "$i" "$i"
    fi
  done
} >"$work/servers-1000.toml"
# The costliest TOML registry accepted: 256 KiB (the cap) of dotted keys of 128
# short parts, each part a table of toml++'s own.
awk 'BEGIN { cap = 256 * 1024; key = "a"; for (p = 1; p < 127; p++) key = key ".a"
  for (i = 0; ; i++) { line = "x" i "." key " = 1"; size += length(line) + 1
    if (size > cap) break; print line } }' >"$work/toml-largest.toml"
# The same program on a registry of one server: what a list costs before its size counts.
printf '{"servers": {"local-0001": {"transport": "stdio", "command": ["/usr/local/bin/server-1", "--flag", "value-1"], "env": {"LEVEL": "1"}}}}\n' \
  >"$work/servers-1.json"
"$server" --dump-big "$work/big.json"
big_bytes=8388608
# Servers that misbehave, for the memory bounds: one line without end, a flood
# of small notifications, one 50 MB line; and the largest message allowed.
cat >"$work/line50.sh" <<'EOF'
#!/bin/sh
printf '{"jsonrpc":"2.0","id":1,"result":{"blob":"'
head -c 52428800 /dev/zero | tr '\0' x
printf '"}}\n'
EOF
chmod +x "$work/line50.sh"
flood_line='{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"flood"}}'
jq -n --arg server "$server" --arg line50 "$work/line50.sh" --arg flood "$flood_line" '{servers: {
  endless: {transport: "stdio", command: ["cat", "/dev/zero"]},
  flood: {transport: "stdio", command: ["yes", $flood]},
  line50: {transport: "stdio", command: [$line50]},
  largest: {transport: "stdio", command: [$server, "--big", "16000000"]}}}' >"$work/faults.json"

# A distant server (part 6): an HTTP server with a paged tool list, reached
# through latency_proxy, which adds the delays of a $rtt ms round trip and
# counts the connections it accepts.
far_pages=10
"$server" --http --tools $((10 * far_pages)) --pages "$far_pages" --port-file "$work/far-port" &
pids+=($!)
wait_for "$work/far-port" "the paged HTTP server"
"$proxy" --upstream "$(cat "$work/far-port")" --rtt "$rtt" --port-file "$work/proxy-port" \
  --count-file "$work/proxy-count" 2>"$res/latency_proxy.log" &
pids+=($!)
wait_for "$work/proxy-port" "latency_proxy"
proxy_port=$(cat "$work/proxy-port")
far_url="http://127.0.0.1:$proxy_port/mcp"
cat >"$work/servers-far.json" <<EOF
{"servers": {"far": {"transport": "http", "endpoint": "$far_url"}}}
EOF

# A distant server of the 2026-07-28 revision alone (part 9): the same paged
# list, no handshake (it refuses "initialize" with -32022 naming the
# revision), through its own latency_proxy, which also counts exchanges.
"$server" --http --revision 2026-07-28 --tools $((10 * far_pages)) --pages "$far_pages" \
  --port-file "$work/rev-port" &
pids+=($!)
wait_for "$work/rev-port" "the 2026-07-28 HTTP server"
"$proxy" --upstream "$(cat "$work/rev-port")" --rtt "$rtt" --port-file "$work/rev-proxy-port" \
  --count-file "$work/rev-count" --exchange-file "$work/rev-exchanges" 2>"$res/latency_proxy_revision.log" &
pids+=($!)
wait_for "$work/rev-proxy-port" "latency_proxy (part 9)"
rev_proxy_port=$(cat "$work/rev-proxy-port")
cat >"$work/servers-rev.json" <<EOF
{"servers": {
  "pinned": {"transport": "http", "endpoint": "http://127.0.0.1:$rev_proxy_port/mcp", "protocolVersion": "2026-07-28"},
  "unpinned": {"transport": "http", "endpoint": "http://127.0.0.1:$rev_proxy_port/mcp"}
}}
EOF

# ---- measuring -----------------------------------------------------------------------
# Each command is defined once (def NAME CMD...), checked once for the right
# output, then timed with hyperfine in rounds that interleave it with what it is
# compared with, so that a change in the machine's load falls on both sides.
# Tables keyed by a command's name (CMD, REG, T, RSS, NOTE, FAILED, CONN,
# CONN_RUNS, OUT, EXIT), kept in plain variables _TABLE__NAME: macOS's bash 3.2 has no
# associative arrays. put TABLE NAME VALUE; get TABLE NAME [DEFAULT].
# FAILED also lists its names in failed_names, for the notes under the table.
failed_names=""
put() {
  printf -v "_${1}__$2" '%s' "$3"
  if [ "$1" = FAILED ]; then
    case " $failed_names " in
      *" $2 "*) ;;
      *) failed_names="$failed_names $2" ;;
    esac
  fi
}
get() {
  local value
  eval "value=\${_${1}__$2:-}"
  printf '%s' "${value:-${3:-}}"
}
def() { local name=$1; shift; put CMD "$name" "$(printf '%q ' "$@")"; }
reg_of() { printf '%s' "$(get REG "$1" "$VOREL_MCP_SERVERS")"; }

# checked NAME PATTERN: runs NAME once; marks it failed unless it exits 0 and prints a line matching PATTERN.
checked() {
  local name=$1 pattern=$2
  if VOREL_MCP_SERVERS=$(reg_of "$name") eval "timeout 120 $(get CMD "$name")" </dev/null >"$res/$name.out" 2>"$res/$name.err" &&
     grep -Eq -- "$pattern" "$res/$name.out"; then
    return 0
  fi
  put FAILED "$name" 1
  put NOTE "$name" "$(get NOTE "$name" "failed or printed the wrong output: see $res/$name.out and .err")"
  return 1
}

# The number of connections (or exchanges) a latency_proxy has counted so far:
# part 6's connections by default, or those in FILE.
proxy_count() { cat "${1:-$work/proxy-count}" 2>/dev/null || echo 0; }

# measure ROUNDS RUNS WARMUP NAME...: RUNS runs of each NAME spread over ROUNDS rounds;
# the median of all of them, in milliseconds, into T[NAME] (empty when it failed).
# For the commands of parts 6 (far_*) and 9 (rev_*), the connections their
# proxy accepted during the runs, warm-up included, and the number of those runs
# go into CONN and CONN_RUNS; for part 9 the exchanges it counted into EXCH.
measure() {
  local rounds=$1 runs=$2 warm=$3; shift 3
  local per=$(((runs + rounds - 1) / rounds)) r n before xbefore conns exchanges
  for r in $(seq "$rounds"); do
    for n in "$@"; do
      [ -z "$(get FAILED "$n" "")" ] || continue
      conns=""; exchanges=""
      case $n in
        far_*) conns="$work/proxy-count" ;;
        rev_*) conns="$work/rev-count"; exchanges="$work/rev-exchanges" ;;
      esac
      before=$(proxy_count "$conns"); xbefore=$(proxy_count "$exchanges")
      if VOREL_MCP_SERVERS=$(reg_of "$n") hyperfine -N --style none --warmup "$warm" --runs "$per" \
           --export-json "$res/$n.$r.json" "$(get CMD "$n")" >>"$res/hyperfine.log" 2>&1; then
        jq -r '.results[0].times[]' "$res/$n.$r.json" >>"$res/$n.times"
        if [ -n "$conns" ]; then
          put CONN "$n" "$(($(get CONN "$n" "0") + $(proxy_count "$conns") - before))"
          put CONN_RUNS "$n" "$(($(get CONN_RUNS "$n" "0") + per + warm))"
        fi
        if [ -n "$exchanges" ]; then
          put EXCH "$n" "$(($(get EXCH "$n" "0") + $(proxy_count "$exchanges") - xbefore))"
        fi
      else
        put FAILED "$n" 1
        put NOTE "$n" "$(get NOTE "$n" "failed under hyperfine: see $res/hyperfine.log")"
      fi
    done
  done
  for n in "$@"; do
    if [ -z "$(get FAILED "$n" "")" ]; then
      put T "$n" "$(sort -g "$res/$n.times" | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2) * 1000}')"
    else
      put T "$n" ""
    fi
  done
}

# memory NAME self|tree RUNS: the largest peak RSS of NAME over RUNS runs, in KiB, into RSS[NAME].
memory() {
  local name=$1 which=$2 runs=$3 best=0 v
  [ -z "$(get FAILED "$name" "")" ] || { put RSS "$name" 0; return 0; }
  for _ in $(seq "$runs"); do
    VOREL_MCP_SERVERS=$(reg_of "$name") eval "$(printf '%q ' "$peak") $(get CMD "$name")" \
      </dev/null >/dev/null 2>"$res/$name.rss" || true
    v=$(sed -n "s/^peak_rss .*${which}_kib=\([0-9-]*\).*/\1/p" "$res/$name.rss" | tail -1)
    if [ -n "$v" ] && [ "$v" -gt "$best" ]; then best=$v; fi
  done
  put RSS "$name" "$best"
}

def empty "$bb/empty"
def empty_stdcxx "$bb/empty_stdcxx"
def curl_floor "$bb/curl_floor"
def describe "$client" --describe
def list1 "$client" list
put REG list1 "$work/servers-1.json"
def list1000 "$client" list
put REG list1000 "$work/servers-1000.json"
def list1000_jsonc "$client" list
put REG list1000_jsonc "$work/servers-1000.jsonc"
def list1000_toml "$client" list
put REG list1000_toml "$work/servers-1000.toml"
def toml_largest "$client" list
put REG toml_largest "$work/toml-largest.toml"
def floor_call "$floor" call -- "$server"
def floor_tools "$floor" tools -- "$server"
def call "$client" call small echo '{"text":"hi"}'
def tools "$client" tools small
def floor_many "$floor" tools -- "$server" --tools 10000 --pages 100
def many "$client" tools many
def floor_big "$floor" big -- "$server"
def big "$client" call small big '{}'
def jq_big jq -c . "$work/big.json"
def fault_endless "$client" --timeout 30 call endless t '{}'
def fault_flood "$client" --timeout 30 call flood t '{}'
def fault_line50 "$client" --timeout 30 call line50 t '{}'
def largest "$client" --timeout 30 call largest big '{}'
for n in fault_endless fault_flood fault_line50 largest; do put REG "$n" "$work/faults.json"; done
def floor_http "$floor" call --http "$port"
def http "$client" call web echo '{"text":"hi"}'
def mcporter_call "$mcporter" call --stdio "$server" echo text=hi
def mcporter_tools "$mcporter" list --stdio "$server"
def mcporter_many "$mcporter" list --stdio "$server --tools 10000 --pages 100"
def mcporter_big "$mcporter" call --stdio "$server" big
def mcporter_http "$mcporter" call --http-url "$url" --allow-http echo text=hi
def inspector_call "$inspector" --cli "$server" --method tools/call --tool-name echo --tool-arg text=hi
def inspector_tools "$inspector" --cli "$server" --method tools/list
def inspector_many "$inspector" --cli "$server" --tools 10000 --pages 100 --method tools/list
def inspector_big "$inspector" --cli "$server" --method tools/call --tool-name big
def inspector_http "$inspector" --cli "$url" --transport http --method tools/call --tool-name echo --tool-arg text=hi
put NOTE inspector_many "reads the first page only (100 tools)"
def far_floor_call "$floor" call --http "$proxy_port"
def far_floor_tools "$floor" tools --http "$proxy_port"
def far_call "$client" call far echo '{"text":"hi"}'
def far_tools "$client" tools far
put REG far_call "$work/servers-far.json"
put REG far_tools "$work/servers-far.json"
def far_mcporter_call "$mcporter" call --http-url "$far_url" --allow-http echo text=hi
def far_mcporter_tools "$mcporter" list --http-url "$far_url" --allow-http
def far_inspector_call "$inspector" --cli "$far_url" --transport http --method tools/call --tool-name echo --tool-arg text=hi
def far_inspector_tools "$inspector" --cli "$far_url" --transport http --method tools/list
put NOTE far_inspector_tools "reads the first page only"
def rev_floor_tools_pin "$floor" --revision 2026-07-28 tools --http "$rev_proxy_port"
def rev_floor_call_pin "$floor" --revision 2026-07-28 call --http "$rev_proxy_port"
def rev_floor_tools_unpin "$floor" --revision 2026-07-28 --initialize-first tools --http "$rev_proxy_port"
def rev_floor_call_unpin "$floor" --revision 2026-07-28 --initialize-first call --http "$rev_proxy_port"
def rev_tools_pin "$client" tools pinned
def rev_call_pin "$client" call pinned echo '{"text":"hi"}'
def rev_tools_unpin "$client" tools unpinned
def rev_call_unpin "$client" call unpinned echo '{"text":"hi"}'
for n in rev_tools_pin rev_call_pin rev_tools_unpin rev_call_unpin; do put REG "$n" "$work/servers-rev.json"; done

# The checks, timings and table rows of the full run (parts 1 to 5).
check_main() {
  checked describe 'MCP'
  checked list1 'local-0001'
  checked list1000 'local-0999' && [ "$(wc -l <"$res/list1000.out")" = 1000 ] ||
    { put FAILED list1000 1; put NOTE list1000 "wrong output: see $res/list1000.out"; }
  for k in list1000_jsonc list1000_toml; do
    checked $k 'local-0999' && cmp -s "$res/$k.out" "$res/list1000.out" ||
      { put FAILED $k 1; put NOTE $k "not the list of servers-1000.json: see $res/$k.out"; }
  done
  checked call '^hi$'
  checked tools '^big'
  checked many 'tool_09999' && [ "$(wc -l <"$res/many.out")" = 10000 ] ||
    { put FAILED many 1; put NOTE many "wrong output: see $res/many.out"; }
  checked big 'abc' && [ "$(wc -c <"$res/big.out")" = $((big_bytes + 1)) ] ||
    { put FAILED big 1; put NOTE big "wrong output: see $res/big.out"; }
  checked jq_big 'abc'
  checked largest 'abc'
  checked http '^hi$'
  if [ "$peers" = 1 ]; then
    checked mcporter_call '^hi$'
    checked mcporter_tools 'function big'
    checked mcporter_many '10000 tools'
    checked mcporter_big 'abc'
    checked mcporter_http '^hi$'
    checked inspector_call '"hi"'
    checked inspector_tools '"big"'
    checked inspector_many 'tool_00099'
    checked inspector_big 'abc'
    checked inspector_http '"hi"'
  fi
}

measure_main() {
  measure 5 "$fast" 5 empty empty_stdcxx describe list1 list1000 list1000_jsonc list1000_toml  # 1. start-up
  measure 5 "$fast" 5 floor_call call floor_tools tools   # 2. stdio, small
  measure 5 "$mid" 2 floor_many many                      # 3. 10,000 tools
  measure 5 "$slow" 1 floor_big big jq_big                #    8 MiB block
  measure 5 "$mid" 3 floor_http http                      # 4. HTTP
  if [ "$peers" = 1 ]; then
    measure 2 "$peer_runs" 1 mcporter_call inspector_call mcporter_tools inspector_tools
    measure 1 3 1 mcporter_many inspector_many mcporter_big inspector_big
    measure 2 "$peer_runs" 1 mcporter_http inspector_http
  fi

  # 5. peak memory: the client process itself; for the peers the largest process of the tree
  say "bench: peak memory"
  for n in empty empty_stdcxx curl_floor describe list1 list1000 toml_largest call tools http many big jq_big; do memory $n self 3; done
  # The fault cases end with an error (status 1) by design; memory() does not mind.
  for n in fault_endless fault_flood fault_line50 largest; do memory $n self 3; done
  if [ "$peers" = 1 ]; then
    for n in mcporter_call inspector_call mcporter_big; do memory $n tree 1; done
  fi
  many_bytes=$("$client" --json tools many </dev/null | wc -c)
}

# Part 6: a call and a paged tools list through latency_proxy.
check_far() {
  checked far_call '^hi$'
  checked far_tools 'tool_00099' && [ "$(wc -l <"$res/far_tools.out")" = $((10 * far_pages)) ] ||
    { put FAILED far_tools 1; put NOTE far_tools "wrong output: see $res/far_tools.out"; }
  if [ "$peers" = 1 ]; then
    checked far_mcporter_call '^hi$'
    checked far_mcporter_tools 'function tool_00099'
    checked far_inspector_call '"hi"'
    checked far_inspector_tools '"tool_00009"'
  fi
}

# out_exit NAME RUNS: the medians of the time to NAME's first byte on standard
# output and of the time to its exit, in milliseconds, into OUT and EXIT.
out_exit() {
  local name=$1 runs=$2 line
  [ -z "$(get FAILED "$name" "")" ] || return 0
  if line=$(VOREL_MCP_SERVERS=$(reg_of "$name") eval "$(printf '%q ' "$bb/output_exit_time" "$runs" --) $(get CMD "$name")" 2>>"$res/output_exit_time.log"); then
    put OUT "$name" "$(printf '%s\n' "$line" | sed -n 's/.*output_ms=\([0-9.]*\).*/\1/p')"
    put EXIT "$name" "$(printf '%s\n' "$line" | sed -n 's/.*exit_ms=\([0-9.]*\).*/\1/p')"
  fi
}

measure_far() {
  far_runs=$((10 * scale)); far_peer_runs=$((3 * scale))
  measure 2 "$far_runs" 1 far_floor_call far_call far_floor_tools far_tools
  out_exit far_call "$((2 * far_runs))"
  out_exit far_tools "$far_runs"
  if [ "$peers" = 1 ]; then
    measure 1 "$far_peer_runs" 1 far_mcporter_call far_inspector_call far_mcporter_tools far_inspector_tools
  fi
}

# Part 9: a 2026-07-28 server, pinned and not, and floor_client making the same requests.
check_revision() {
  local k
  for k in pin unpin; do
    checked rev_call_$k '^hi$' || true
    checked rev_tools_$k 'tool_00099' && [ "$(wc -l <"$res/rev_tools_$k.out")" = $((10 * far_pages)) ] ||
      { put FAILED rev_tools_$k 1; put NOTE rev_tools_$k "wrong output: see $res/rev_tools_$k.out"; }
  done
}

measure_revision() {
  rev_runs=$((10 * scale))
  measure 2 "$rev_runs" 1 rev_floor_call_pin rev_call_pin rev_floor_call_unpin rev_call_unpin
  measure 2 "$rev_runs" 1 rev_floor_tools_pin rev_tools_pin rev_floor_tools_unpin rev_tools_unpin
}

# A failed check is noted (FAILED, NOTE) and shown in the table; the run goes on.
say "bench: checking outputs"
[ "$part" = all ] && check_main
if [ "$part" != revision ]; then check_far || true; fi
if [ "$part" != http-far ]; then check_revision; fi

# Part 8: a stateful server's memory over many runs. The reference server
# (server-everything over streamable HTTP, pinned in the interop tests' lock
# file) keeps every session until the client deletes it; it logs each session
# it opens and each one it drops. Node collects its garbage when it likes, so
# the server runs with a collection every 200 ms (bench/gc-often.cjs): its
# resident memory then follows what it still holds, not when it last
# collected.
ev_dir="$root/modules/mcp/tests/interop"
ev_js="$ev_dir/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
ev_runs=$((300 * scale))
measure_sessions() {
  command -v node >/dev/null 2>&1 || { EV_NOTE="node is missing"; return 0; }
  if [ ! -f "$ev_js" ]; then
    say "bench: installing the interop servers (npm ci in $ev_dir)"
    (cd "$ev_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || { EV_NOTE="npm ci failed"; return 0; }
  fi
  local ev_port ev_pid i
  ev_port=$((20000 + RANDOM % 20000))
  PORT=$ev_port node --expose-gc --require "$here/gc-often.cjs" "$ev_js" streamableHttp >"$res/everything.log" 2>&1 &
  ev_pid=$!
  pids+=("$ev_pid")
  for _ in $(seq 600); do grep -q 'listening on port' "$res/everything.log" 2>/dev/null && break; sleep 0.05; done
  printf '{"servers": {"ev": {"transport": "http", "endpoint": "http://127.0.0.1:%s/mcp"}}}\n' "$ev_port" >"$work/servers-ev.json"
  ev_call() { VOREL_MCP_SERVERS="$work/servers-ev.json" "$client" call ev echo '{"message":"hi"}' </dev/null >/dev/null 2>>"$res/everything-runs.err"; }
  # Warm up (the server's code paths, its heap), then measure.
  for i in $(seq 20); do ev_call || true; done
  sleep 1
  EV_BEFORE=$(ps -o rss= -p "$ev_pid" | tr -d ' ')
  EV_FAILED=0
  for i in $(seq "$ev_runs"); do ev_call || EV_FAILED=$((EV_FAILED + 1)); done
  sleep 1
  EV_AFTER=$(ps -o rss= -p "$ev_pid" | tr -d ' ')
  EV_HELD=$(( $(grep -c 'Session initialized' "$res/everything.log") - $(grep -c 'removing from transports map' "$res/everything.log") ))
  kill "$ev_pid" 2>/dev/null || true
}

say "bench: timing (a few minutes)"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
fast=$((300 * scale)); mid=$((60 * scale)); slow=$((20 * scale)); peer_runs=$((10 * scale))
[ "$part" = all ] && measure_main
if [ "$part" != revision ]; then
  measure_far
  say "bench: $ev_runs runs against server-everything (its memory)"
  measure_sessions
fi
if [ "$part" != http-far ]; then measure_revision; fi

# ---- the table -----------------------------------------------------------------------
ms() { [ -n "$(get T "$1" "")" ] && printf '%.2f ms' "$(get T "$1")" || printf 'n/a'; }
mib() { [ "$(get RSS "$1" "0")" -gt 0 ] && awk -v k="$(get RSS "$1")" 'BEGIN{printf "%.1f MiB", k/1024}' || printf 'n/a'; }
# verdict OK: PASS or MISS; n/a when a figure is missing.
verdict() { case "$1" in 1) echo PASS ;; 0) echo MISS ;; *) echo n/a ;; esac; }
have() { for n in "$@"; do [ -n "$(get T "$n" "")" ] || return 1; done; }
calc() { awk "BEGIN{ $1 }"; }

row() { printf '%-4s %-34s %11s   %-30s %11s   %-13s %-18s %s\n' "$@"; }
out="$res/table.txt"
table_main() {
  row "#" "measurement" "vorel-mcp" "against" "its time" "ratio/delta" "target" "result"
  row "--" "-----------" "---------" "-------" "--------" "-----------" "------" "------"

  # --describe against the empty program (within 1.5x); a list of 1,000 servers
  # against the list of one (within 3x): reading 127 KiB of registry costs
  # more than the empty program's whole run, so only the growth is held.
  # The same 1,000 servers in an editor's JSON with comments, and in TOML, against
  # our own form (within 1.5x).
  for k in describe list1 list1000 list1000_jsonc list1000_toml; do
    case $k in
      list1000_jsonc) label="start-up: list, 1,000 servers, JSON with comments"; base=list1000; base_label="list, 1,000 servers"; limit=1.5 ;;
      list1000_toml) label="start-up: list, 1,000 servers, TOML"; base=list1000; base_label="list, 1,000 servers"; limit=1.5 ;;
      describe) label="start-up: --describe"; base=empty; base_label="empty C++ program"; limit=1.5 ;;
      list1) label="start-up: list, 1 server"; base=empty; base_label="empty C++ program"; limit="" ;;
      *) label="start-up: list, 1,000 servers"; base=list1; base_label="list, 1 server"; limit=3 ;;
    esac
    r=""; ok=x
    if have $k $base; then
      r=$(calc "printf \"%.2fx\", $(get T "$k")/$(get T "$base")")
      [ -n "$limit" ] && ok=$(calc "print ($(get T "$k")/$(get T "$base") <= $limit) ? 1 : 0")
    fi
    if [ -n "$limit" ]; then
      row 1 "$label" "$(ms $k)" "$base_label" "$(ms $base)" "${r:-n/a}" "<= ${limit}x" "$(verdict $ok)"
    else
      row 1 "$label" "$(ms $k)" "$base_label" "$(ms $base)" "${r:-n/a}" "" "info"
    fi
    [ $k = describe ] && row "" "" "" "same, libstdc++ loaded" "$(ms empty_stdcxx)" "$(have $k empty_stdcxx && calc "printf \"%.2fx\", $(get T "$k")/$(get T empty_stdcxx)")" "" "info"
  done

  for k in call tools; do
    label="stdio call echo (small text)"; [ $k = tools ] && label="stdio tools (2 tools)"
    r=""; ok=x
    if have $k floor_$k; then
      r=$(calc "printf \"%+.2f ms\", $(get T "$k")-$(get T "floor_$k")")
      ok=$(calc "print ($(get T "$k")-$(get T "floor_$k") <= 3) ? 1 : 0")
    fi
    row 2 "$label" "$(ms $k)" "server floor (floor_client)" "$(ms floor_$k)" "${r:-n/a}" "<= +3 ms" "$(verdict $ok)"
    if [ "$peers" = 1 ]; then
      best=""; best_name=""
      for p in mcporter inspector; do
        if have ${p}_$k; then
          row "" "" "" "$p" "$(ms ${p}_$k)" "$(have $k && calc "printf \"%.0fx\", $(get T "${p}_$k")/$(get T "$k")")" "" ""
          if [ -z "$best" ] || calc "exit !($(get T "${p}_$k") < $best)"; then best=$(get T "${p}_$k"); best_name=$p; fi
        else
          row "" "" "" "$p" "n/a" "" "" "$(get NOTE "${p}_$k" "")"
        fi
      done
      ok=x; r=""
      if [ -n "$best" ] && have $k; then
        r=$(calc "printf \"%.0fx\", $best/$(get T "$k")")
        ok=$(calc "print ($best/$(get T "$k") >= 30) ? 1 : 0")
      fi
      row "" "  vs the fastest peer" "$(ms $k)" "${best_name:-none}" "$( [ -n "$best" ] && printf '%.2f ms' "$best" || echo n/a)" "${r:-n/a}" ">= 30x faster" "$(verdict $ok)"
    fi
  done

  ok=x; have many && ok=$(calc "print ($(get T many) < 100) ? 1 : 0")
  row 3 "tools, 10,000 tools / 100 pages" "$(ms many)" "server floor (floor_client)" "$(ms floor_many)" \
      "$(have many floor_many && calc "printf \"%+.1f ms\", $(get T many)-$(get T floor_many)")" "< 100 ms" "$(verdict $ok)"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p (info)" "$(ms ${p}_many)" "$(have many ${p}_many && calc "printf \"%.0fx\", $(get T "${p}_many")/$(get T many)")" "" "$(get NOTE "${p}_many" "")"
    done
  fi
  ok=x; have big jq_big && ok=$(calc "print ($(get T big) <= $(get T jq_big)) ? 1 : 0")
  row 3 "call, one 8 MiB text block" "$(ms big)" "jq -c . on the same document" "$(ms jq_big)" \
      "$(have big jq_big && calc "printf \"%.2fx\", $(get T big)/$(get T jq_big)")" "<= 1.0x (jq)" "$(verdict $ok)"
  row "" "" "" "server floor (floor_client)" "$(ms floor_big)" "$(have big floor_big && calc "printf \"%+.1f ms\", $(get T big)-$(get T floor_big)")" "" "info"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p (info)" "$(ms ${p}_big)" "$(have big ${p}_big && calc "printf \"%.1fx\", $(get T "${p}_big")/$(get T big)")" "" "$(get NOTE "${p}_big" "")"
    done
  fi

  row 4 "HTTP call echo, loopback" "$(ms http)" "server floor (raw socket)" "$(ms floor_http)" \
      "$(have http floor_http && calc "printf \"%+.2f ms\", $(get T http)-$(get T floor_http)")" "-" "info $(get NOTE http "")"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p" "$(ms ${p}_http)" "$(have http ${p}_http && calc "printf \"%.0fx\", $(get T "${p}_http")/$(get T http)")" "" "info $(get NOTE "${p}_http" "")"
    done
  fi

  echo
  mrow() { printf '%-4s %-34s %11s   %-30s %s\n' "$@"; }
  mrow "#" "peak memory (RSS)" "figure" "target" "result"
  mrow "--" "-----------------" "------" "------" "------"
  small_ok() { [ "$(get RSS "$1" "0")" -gt 0 ] || { echo x; return; }; calc "print ($(get RSS "$1") < 8192) ? 1 : 0"; }
  mrow 5 "empty C++ program" "$(mib empty)" "-" "floor"
  mrow 5 "same, libstdc++ loaded" "$(mib empty_stdcxx)" "-" "info"
  mrow 5 "--describe" "$(mib describe)" "< 8 MiB" "$(verdict "$(small_ok describe)")"
  mrow 5 "list, 1,000 servers" "$(mib list1000)" "< 8 MiB" "$(verdict "$(small_ok list1000)")"
  ok=x; [ "$(get RSS toml_largest "0")" -gt 0 ] && ok=$(calc "print ($(get RSS toml_largest) < 40960) ? 1 : 0")
  mrow 5 "list, costliest 256 KiB TOML file" "$(mib toml_largest)" "< 40 MiB" "$(verdict $ok)"
  mrow 5 "stdio call echo" "$(mib call)" "< 8 MiB" "$(verdict "$(small_ok call)")"
  mrow 5 "stdio tools (2 tools)" "$(mib tools)" "< 8 MiB" "$(verdict "$(small_ok tools)")"
  # libcurl alone, loaded and idle, takes more than 8 MiB: the HTTP client is
  # held to that floor + 2 MiB.
  ok=x; [ "$(get RSS http 0)" -gt 0 ] && [ "$(get RSS curl_floor 0)" -gt 0 ] &&
    ok=$(calc "print ($(get RSS http) <= $(get RSS curl_floor) + 2048) ? 1 : 0")
  mrow 5 "HTTP call echo" "$(mib http)" "<= libcurl floor + 2 MiB" "$(verdict $ok)"
  mrow 5 "libcurl loaded, initialised, idle" "$(mib curl_floor)" "-" "info (floor of any libcurl client)"
  # A result too small for "4 x its size" to reach 8 MiB is held to the small-result bound.
  many_cap=$((4 * many_bytes > 8388608 ? 4 * many_bytes : 8388608))
  ok=x; [ "$(get RSS many "0")" -gt 0 ] && ok=$(calc "print ($(get RSS many)*1024 < $many_cap) ? 1 : 0")
  mrow 5 "tools, 10,000 tools" "$(mib many)" "$(calc "printf \"< max(8 MiB, 4 x %.1f MiB)\", $many_bytes/1048576")" "$(verdict $ok)"
  ok=x; [ "$(get RSS big "0")" -gt 0 ] && ok=$(calc "print ($(get RSS big)*1024 < 4*$big_bytes) ? 1 : 0")
  mrow 5 "call, one 8 MiB text block" "$(mib big)" "< 4 x 8 MiB = 32 MiB" "$(verdict $ok)"
  mrow 5 "jq -c . on the 8 MiB document" "$(mib jq_big)" "-" "info"
  # What a misbehaving stdio server can make us hold: a line being read
  # (<= 16 MiB) and lines waiting unread (<= 32 MiB), plus the start-up floor.
  for k in fault_endless fault_flood fault_line50; do
    case $k in
      fault_endless) label="fault: endless line" ;;
      fault_flood) label="fault: notification flood" ;;
      *) label="fault: one 50 MB line" ;;
    esac
    ok=x; [ "$(get RSS "$k" "0")" -gt 0 ] && ok=$(calc "print ($(get RSS "$k") < 65536) ? 1 : 0")
    mrow 5 "$label" "$(mib $k)" "< 64 MiB" "$(verdict $ok)"
  done
  mrow 5 "call, largest message (16 MB)" "$(mib largest)" "-" "info"
  if [ "$peers" = 1 ]; then
    mrow 5 "mcporter call echo" "$(mib mcporter_call)" "-" "info (largest process)"
    mrow 5 "inspector-cli call echo" "$(mib inspector_call)" "-" "info (largest process)"
    mrow 5 "mcporter call, 8 MiB block" "$(mib mcporter_big)" "-" "info (largest process)"
  fi
}

# Part 6: time against the protocol's floor in round trips, and connections per command.
table_far() {
  local call_floor=$((4 * rtt)) tools_trips=$((far_pages + 3)) p r ok
  # trips NAME: the time of NAME in round trips.
  trips() { have "$1" && calc "printf \"%.1f RTT\", $(get T "$1")/$rtt"; }
  # per_call NAME: the time of NAME against the 4-round-trip floor of a call.
  per_call() { have "$1" && calc "printf \"%.2fx\", $(get T "$1")/$call_floor"; }
  # conns NAME: connections per command, over every timed run of NAME.
  conns() { [ "$(get CONN_RUNS "$1" "0")" -gt 0 ] && calc "printf \"%.1f\", $(get CONN "$1")/$(get CONN_RUNS "$1")" || printf 'n/a'; }
  [ "$part" = all ] && echo
  echo "6: HTTP through latency_proxy, $rtt ms round trip (opening a connection: one round trip; each chunk: half of one each way);"
  echo "   protocol floor: connect + initialize + notifications/initialized + one request per page; $far_runs runs per vorel-mcp figure, $far_peer_runs per peer"
  row "#" "measurement" "vorel-mcp" "against" "its time" "ratio" "target" "result"
  row "--" "-----------" "---------" "-------" "--------" "-----" "------" "------"

  # The result is on standard output before the session is ended (one more
  # round trip, the DELETE): the targets are on the time to the result, and
  # the exit may come at most one round trip after it.
  oms() { [ -n "$(get OUT "$1" "")" ] && printf '%.2f ms' "$(get OUT "$1")" || printf 'n/a'; }
  exit_row() {
    local ok=x r="" out exit_ms
    out=$(get OUT "$1" ""); exit_ms=$(get EXIT "$1" "")
    if [ -n "$out" ] && [ -n "$exit_ms" ]; then
      r=$(calc "printf \"%+.1f RTT\", ($exit_ms-$out)/$rtt")
      ok=$(calc "print (($exit_ms-$out)/$rtt <= 1.25) ? 1 : 0")
    fi
    row "" "  exit, session ended" "$( [ -n "$exit_ms" ] && printf '%.2f ms' "$exit_ms" || echo n/a)" \
        "result on standard output" "$(oms "$1")" "${r:-n/a}" "<= +1 RTT" "$(verdict $ok)"
  }
  r=""; ok=x
  if [ -n "$(get OUT far_call "")" ]; then
    r=$(calc "printf \"%.2fx\", $(get OUT far_call)/$call_floor")
    ok=$(calc "print ($(get OUT far_call)/$call_floor <= 1.15) ? 1 : 0")
  fi
  row 6 "HTTP call echo, result on stdout" "$(oms far_call)" "protocol floor: 4 round trips" "$call_floor.00 ms" "${r:-n/a}" "<= 1.15x" "$(verdict $ok)"
  exit_row far_call
  row "" "  exit (hyperfine)" "$(ms far_call)" "protocol floor: 4 round trips" "$call_floor.00 ms" "$(per_call far_call)" "" "info"
  row "" "" "" "floor_client, one connection" "$(ms far_floor_call)" "$(per_call far_floor_call)" "" "info"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p" "$(ms far_${p}_call)" "$(per_call far_${p}_call)" "" "info $(get NOTE "far_${p}_call" "")"
    done
  fi

  # Held to floor_client through the same proxy (within 1.05x): both pay the
  # same round trips and the same proxy and server time, so the ratio is the
  # client's own cost. The protocol floor is shown in round trips.
  # The time to the result on standard output is held to it; the exit comes
  # one round trip later, after the session's end.
  r=""; ok=x
  if [ -n "$(get OUT far_tools "")" ] && have far_floor_tools; then
    r=$(calc "printf \"%.2fx\", $(get OUT far_tools)/$(get T far_floor_tools)")
    ok=$(calc "print ($(get OUT far_tools)/$(get T far_floor_tools) <= 1.05) ? 1 : 0")
  fi
  row 6 "HTTP tools, $far_pages pages, on stdout" "$(oms far_tools)" "floor_client, one connection" "$(ms far_floor_tools)" \
      "${r:-n/a}" "<= 1.05x" "$(verdict $ok)"
  exit_row far_tools
  row "" "" "" "protocol floor: $tools_trips round trips" "$((tools_trips * rtt)).00 ms" "$(trips far_tools || echo n/a)" "" "info (floor_client: $(trips far_floor_tools || echo n/a))"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p" "$(ms far_${p}_tools)" "$(trips far_${p}_tools)" "" "info $(get NOTE "far_${p}_tools" "")"
    done
  fi

  echo
  crow() { printf '%-4s %-34s %11s   %12s   %10s   %10s\n' "$@"; }
  crow "#" "connections per command" "vorel-mcp" "floor_client" "mcporter" "inspector"
  crow "--" "-----------------------" "---------" "------------" "--------" "---------"
  for k in call tools; do
    label="HTTP call echo"; [ $k = tools ] && label="HTTP tools, $far_pages pages"
    crow 6 "$label" "$(conns far_$k)" "$(conns far_floor_$k)" "$(conns far_mcporter_$k)" "$(conns far_inspector_$k)"
  done
}

table_sessions() {
  echo
  echo "8: server-everything (streamable HTTP, loopback, garbage collected every 200 ms) resident memory around $ev_runs runs of call ev echo, after 20 warm-up runs"
  row "#" "measurement" "vorel-mcp" "against" "its size" "growth" "target" "result"
  row "--" "-----------" "---------" "-------" "--------" "------" "------" "------"
  if [ -z "${EV_BEFORE:-}" ] || [ -z "${EV_AFTER:-}" ]; then
    row 8 "server memory after $ev_runs runs" "n/a" "before" "n/a" "n/a" "< +10 MB" "n/a ${EV_NOTE:-}"
    return 0
  fi
  local growth ok
  growth=$(calc "printf \"%+.1f MiB\", ($EV_AFTER-$EV_BEFORE)/1024")
  ok=$(calc "print (($EV_AFTER-$EV_BEFORE)*1024 < 10000000) ? 1 : 0")
  row 8 "server memory after $ev_runs runs" "$(calc "printf \"%.1f MiB\", $EV_AFTER/1024")" "before the runs" \
      "$(calc "printf \"%.1f MiB\", $EV_BEFORE/1024")" "$growth" "< +10 MB" "$(verdict $ok)"
  row "" "  sessions the server still holds" "$EV_HELD" "" "" "" "0" "$(verdict $([ "$EV_HELD" = 0 ] && echo 1 || echo 0))"
  [ "${EV_FAILED:-0}" = 0 ] || row "" "  runs that failed" "$EV_FAILED" "" "" "" "" "see $res/everything-runs.err"
}

# Part 9: each command against floor_client making the same requests through
# the same proxy, and against the protocol's floor in round trips: one for the
# connection, one per page of tools/list (a call lists until its tool, on the
# first page, then calls), one more without the pin for the refused
# "initialize". The proxy's exchanges per command are held to that count less
# the connection.
table_revision() {
  local k pin label floor_trips want r ok cell
  trips() { have "$1" && calc "printf \"%.1f RTT\", $(get T "$1")/$rtt"; }
  # per_run NAME TABLE: TABLE's count (CONN or EXCH) per run of NAME.
  per_run() { [ "$(get CONN_RUNS "$1" "0")" -gt 0 ] && calc "printf \"%.1f\", $(get "$2" "$1" "0")/$(get CONN_RUNS "$1")" || printf 'n/a'; }
  crow() { printf '%-4s %-34s %11s %11s   %12s %11s   %-10s %s\n' "$@"; }
  [ "$part" = revision ] || echo
  echo "9: a server of the 2026-07-28 revision alone (refuses initialize with -32022 naming it), HTTP through latency_proxy,"
  echo "   $rtt ms round trip, $((10 * far_pages)) tools over $far_pages pages; pinned: \"protocolVersion\":\"2026-07-28\" in the registry; $rev_runs runs per figure"
  row "#" "measurement" "vorel-mcp" "against" "its time" "ratio" "target" "result"
  row "--" "-----------" "---------" "-------" "--------" "-----" "------" "------"
  for k in call tools; do
    for pin in pin unpin; do
      label="HTTP call echo"; [ $k = tools ] && label="HTTP tools, $far_pages pages"
      floor_trips=3; [ $k = tools ] && floor_trips=$((far_pages + 1))
      [ $pin = unpin ] && floor_trips=$((floor_trips + 1))
      if [ $pin = pin ]; then label="$label, pinned"; else label="$label, unpinned"; fi
      r=""
      have rev_${k}_$pin rev_floor_${k}_$pin &&
        r=$(calc "printf \"%.2fx\", $(get T rev_${k}_$pin)/$(get T rev_floor_${k}_$pin)")
      row 9 "$label" "$(ms rev_${k}_$pin)" "floor_client, same requests" "$(ms rev_floor_${k}_$pin)" "${r:-n/a}" "" "info"
      row "" "" "" "protocol floor: $floor_trips round trips" "$((floor_trips * rtt)).00 ms" "$(trips rev_${k}_$pin || echo n/a)" "" "info (floor_client: $(trips rev_floor_${k}_$pin || echo n/a))"
      if [ $pin = unpin ] && have rev_${k}_unpin rev_${k}_pin; then
        row "" "  the refused initialize" "" "pinned" "$(ms rev_${k}_pin)" \
            "$(calc "printf \"%+.1f RTT\", ($(get T rev_${k}_unpin)-$(get T rev_${k}_pin))/$rtt")" "" "info"
      fi
    done
  done
  echo
  crow "#" "per command, counted by the proxy" "vorel-mcp" "" "floor_client" "" "target" "result"
  crow "" "" "connections" "exchanges" "connections" "exchanges" "exchanges" ""
  crow "--" "--------------------------------" "-----------" "---------" "-----------" "---------" "---------" "------"
  for k in call tools; do
    for pin in pin unpin; do
      label="HTTP call echo"; [ $k = tools ] && label="HTTP tools, $far_pages pages"
      want=2; [ $k = tools ] && want=$far_pages
      [ $pin = unpin ] && want=$((want + 1))
      if [ $pin = pin ]; then label="$label, pinned"; else label="$label, unpinned"; fi
      ok=x; cell=$(per_run rev_${k}_$pin EXCH)
      [ "$cell" != n/a ] && ok=$(calc "print ($cell <= $want) ? 1 : 0")
      crow 9 "$label" "$(per_run rev_${k}_$pin CONN)" "$cell" \
        "$(per_run rev_floor_${k}_$pin CONN)" "$(per_run rev_floor_${k}_$pin EXCH)" "<= $want" "$(verdict $ok)"
    done
  done
}

{
  echo "vorel-mcp benchmark — $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) CPUs, $(awk '/MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo), load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(uname -a)"
  echo "tools: $(g++ --version | head -1); hyperfine $(hyperfine --version | cut -d' ' -f2); $(jq --version); node $(node --version 2>/dev/null || echo none)"
  echo "peers: mcporter $(jq -r .version "$here/node_modules/mcporter/package.json" 2>/dev/null || echo -)," \
       "@modelcontextprotocol/inspector-cli $(jq -r .version "$here/node_modules/@modelcontextprotocol/inspector-cli/package.json" 2>/dev/null || echo -)"
  [ "$part" = all ] &&
    echo "times: hyperfine medians without a shell in between, runs interleaved in rounds ($fast / $mid / $slow for vorel-mcp and its references, $peer_runs per peer)"
  echo
  [ "$part" = all ] && table_main
  if [ "$part" != revision ]; then
    table_far
    table_sessions
  fi
  if [ "$part" != http-far ]; then table_revision; fi
  if [ -n "$failed_names" ]; then
    echo
    for n in $failed_names; do echo "note: $n: $(get NOTE "$n" "failed")"; done
  fi
} | tee "$out"
say "bench: raw results in $res"
