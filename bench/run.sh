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
# Environment: BENCH_SCALE=N multiplies the run counts (default 1);
# BENCH_SKIP_PEERS=1 leaves out the npm peers.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
bb="$build/bench"
res="$bb/results"
scale=${BENCH_SCALE:-1}
skip_peers=${BENCH_SKIP_PEERS:-0}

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
mcporter="$here/node_modules/.bin/mcporter"
inspector="$here/node_modules/.bin/mcp-inspector-cli"

# ---- a scratch area, and a clean stop whatever happens --------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/vorel-bench.XXXXXX")
http_pid=""
cleanup() {
  if [ -n "$http_pid" ]; then
    kill "$http_pid" 2>/dev/null || true
    wait "$http_pid" 2>/dev/null || true
  fi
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
"$server" --http --port-file "$work/port" &
http_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { say "bench: the HTTP server did not start"; exit 1; }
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

# ---- measuring -----------------------------------------------------------------------
# Each command is defined once (def NAME CMD...), checked once for the right
# output, then timed with hyperfine in rounds that interleave it with what it is
# compared with, so that a change in the machine's load falls on both sides.
declare -A CMD=() REG=() T=() RSS=() NOTE=() FAILED=()
def() { local name=$1; shift; CMD[$name]=$(printf '%q ' "$@"); }
reg_of() { printf '%s' "${REG[$1]:-$VOREL_MCP_SERVERS}"; }

# checked NAME PATTERN: runs NAME once; marks it failed unless it exits 0 and prints a line matching PATTERN.
checked() {
  local name=$1 pattern=$2
  if VOREL_MCP_SERVERS=$(reg_of "$name") eval "timeout 120 ${CMD[$name]}" </dev/null >"$res/$name.out" 2>"$res/$name.err" &&
     grep -Eq -- "$pattern" "$res/$name.out"; then
    return 0
  fi
  FAILED[$name]=1
  NOTE[$name]="${NOTE[$name]:-failed or printed the wrong output: see $res/$name.out and .err}"
  return 1
}

# measure ROUNDS RUNS WARMUP NAME...: RUNS runs of each NAME spread over ROUNDS rounds;
# the median of all of them, in milliseconds, into T[NAME] (empty when it failed).
measure() {
  local rounds=$1 runs=$2 warm=$3; shift 3
  local per=$(((runs + rounds - 1) / rounds)) r n
  for r in $(seq "$rounds"); do
    for n in "$@"; do
      [ -z "${FAILED[$n]:-}" ] || continue
      if VOREL_MCP_SERVERS=$(reg_of "$n") hyperfine -N --style none --warmup "$warm" --runs "$per" \
           --export-json "$res/$n.$r.json" "${CMD[$n]}" >>"$res/hyperfine.log" 2>&1; then
        jq -r '.results[0].times[]' "$res/$n.$r.json" >>"$res/$n.times"
      else
        FAILED[$n]=1
        NOTE[$n]="${NOTE[$n]:-failed under hyperfine: see $res/hyperfine.log}"
      fi
    done
  done
  for n in "$@"; do
    if [ -z "${FAILED[$n]:-}" ]; then
      T[$n]=$(sort -g "$res/$n.times" | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2) * 1000}')
    else
      T[$n]=""
    fi
  done
}

# memory NAME self|tree RUNS: the largest peak RSS of NAME over RUNS runs, in KiB, into RSS[NAME].
memory() {
  local name=$1 which=$2 runs=$3 best=0 v
  [ -z "${FAILED[$name]:-}" ] || { RSS[$name]=0; return 0; }
  for _ in $(seq "$runs"); do
    VOREL_MCP_SERVERS=$(reg_of "$name") eval "$(printf '%q ' "$peak") ${CMD[$name]}" \
      </dev/null >/dev/null 2>"$res/$name.rss" || true
    v=$(sed -n "s/^peak_rss .*${which}_kib=\([0-9-]*\).*/\1/p" "$res/$name.rss" | tail -1)
    if [ -n "$v" ] && [ "$v" -gt "$best" ]; then best=$v; fi
  done
  RSS[$name]=$best
}

def empty "$bb/empty"
def empty_stdcxx "$bb/empty_stdcxx"
def curl_floor "$bb/curl_floor"
def describe "$client" --describe
def list1000 "$client" list
REG[list1000]="$work/servers-1000.json"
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
for n in fault_endless fault_flood fault_line50 largest; do REG[$n]="$work/faults.json"; done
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
NOTE[inspector_many]="reads the first page only (100 tools)"

say "bench: checking outputs"
checked describe 'MCP'
checked list1000 'local-0999' && [ "$(wc -l <"$res/list1000.out")" = 1000 ] ||
  { FAILED[list1000]=1; NOTE[list1000]="wrong output: see $res/list1000.out"; }
checked call '^hi$'
checked tools '^big'
checked many 'tool_09999' && [ "$(wc -l <"$res/many.out")" = 10000 ] ||
  { FAILED[many]=1; NOTE[many]="wrong output: see $res/many.out"; }
checked big 'abc' && [ "$(wc -c <"$res/big.out")" = $((big_bytes + 1)) ] ||
  { FAILED[big]=1; NOTE[big]="wrong output: see $res/big.out"; }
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

say "bench: timing (a few minutes)"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
fast=$((300 * scale)); mid=$((60 * scale)); slow=$((20 * scale)); peer_runs=$((10 * scale))
measure 5 "$fast" 5 empty empty_stdcxx describe list1000            # 1. start-up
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
for n in empty empty_stdcxx curl_floor describe list1000 call tools http many big jq_big; do memory $n self 3; done
# The fault cases end with an error (status 1) by design; memory() does not mind.
for n in fault_endless fault_flood fault_line50 largest; do memory $n self 3; done
if [ "$peers" = 1 ]; then
  for n in mcporter_call inspector_call mcporter_big; do memory $n tree 1; done
fi
many_bytes=$("$client" --json tools many </dev/null | wc -c)

# ---- the table -----------------------------------------------------------------------
ms() { [ -n "${T[$1]:-}" ] && printf '%.2f ms' "${T[$1]}" || printf 'n/a'; }
mib() { [ "${RSS[$1]:-0}" -gt 0 ] && awk -v k="${RSS[$1]}" 'BEGIN{printf "%.1f MiB", k/1024}' || printf 'n/a'; }
# verdict OK: PASS or MISS; n/a when a figure is missing.
verdict() { case "$1" in 1) echo PASS ;; 0) echo MISS ;; *) echo n/a ;; esac; }
have() { for n in "$@"; do [ -n "${T[$n]:-}" ] || return 1; done; }
calc() { awk "BEGIN{ $1 }"; }

row() { printf '%-4s %-34s %11s   %-30s %11s   %-13s %-18s %s\n' "$@"; }
out="$res/table.txt"
{
  echo "vorel-mcp benchmark — $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) CPUs, $(awk '/MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo), load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(uname -a)"
  echo "tools: $(g++ --version | head -1); hyperfine $(hyperfine --version | cut -d' ' -f2); $(jq --version); node $(node --version 2>/dev/null || echo none)"
  echo "peers: mcporter $(jq -r .version "$here/node_modules/mcporter/package.json" 2>/dev/null || echo -)," \
       "@modelcontextprotocol/inspector-cli $(jq -r .version "$here/node_modules/@modelcontextprotocol/inspector-cli/package.json" 2>/dev/null || echo -)"
  echo "times: hyperfine medians without a shell in between, runs interleaved in rounds ($fast / $mid / $slow for vorel-mcp and its references, $peer_runs per peer)"
  echo
  row "#" "measurement" "vorel-mcp" "against" "its time" "ratio/delta" "target" "result"
  row "--" "-----------" "---------" "-------" "--------" "-----------" "------" "------"

  for k in describe list1000; do
    label="start-up: --describe"; [ $k = list1000 ] && label="start-up: list, 1,000 servers"
    r=""; ok=x
    if have $k empty; then
      r=$(calc "printf \"%.2fx\", ${T[$k]}/${T[empty]}")
      ok=$(calc "print (${T[$k]}/${T[empty]} <= 1.5) ? 1 : 0")
    fi
    row 1 "$label" "$(ms $k)" "empty C++ program" "$(ms empty)" "${r:-n/a}" "<= 1.5x" "$(verdict $ok)"
    row "" "" "" "same, libstdc++ loaded" "$(ms empty_stdcxx)" "$(have $k empty_stdcxx && calc "printf \"%.2fx\", ${T[$k]}/${T[empty_stdcxx]}")" "" "info"
  done

  for k in call tools; do
    label="stdio call echo (small text)"; [ $k = tools ] && label="stdio tools (2 tools)"
    r=""; ok=x
    if have $k floor_$k; then
      r=$(calc "printf \"%+.2f ms\", ${T[$k]}-${T[floor_$k]}")
      ok=$(calc "print (${T[$k]}-${T[floor_$k]} <= 3) ? 1 : 0")
    fi
    row 2 "$label" "$(ms $k)" "server floor (floor_client)" "$(ms floor_$k)" "${r:-n/a}" "<= +3 ms" "$(verdict $ok)"
    if [ "$peers" = 1 ]; then
      best=""; best_name=""
      for p in mcporter inspector; do
        if have ${p}_$k; then
          row "" "" "" "$p" "$(ms ${p}_$k)" "$(have $k && calc "printf \"%.0fx\", ${T[${p}_$k]}/${T[$k]}")" "" ""
          if [ -z "$best" ] || calc "exit !(${T[${p}_$k]} < $best)"; then best=${T[${p}_$k]}; best_name=$p; fi
        else
          row "" "" "" "$p" "n/a" "" "" "${NOTE[${p}_$k]:-}"
        fi
      done
      ok=x; r=""
      if [ -n "$best" ] && have $k; then
        r=$(calc "printf \"%.0fx\", $best/${T[$k]}")
        ok=$(calc "print ($best/${T[$k]} >= 30) ? 1 : 0")
      fi
      row "" "  vs the fastest peer" "$(ms $k)" "${best_name:-none}" "$( [ -n "$best" ] && printf '%.2f ms' "$best" || echo n/a)" "${r:-n/a}" ">= 30x faster" "$(verdict $ok)"
    fi
  done

  ok=x; have many && ok=$(calc "print (${T[many]} < 100) ? 1 : 0")
  row 3 "tools, 10,000 tools / 100 pages" "$(ms many)" "server floor (floor_client)" "$(ms floor_many)" \
      "$(have many floor_many && calc "printf \"%+.1f ms\", ${T[many]}-${T[floor_many]}")" "< 100 ms" "$(verdict $ok)"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p (info)" "$(ms ${p}_many)" "$(have many ${p}_many && calc "printf \"%.0fx\", ${T[${p}_many]}/${T[many]}")" "" "${NOTE[${p}_many]:-}"
    done
  fi
  ok=x; have big jq_big && ok=$(calc "print (${T[big]} <= ${T[jq_big]}) ? 1 : 0")
  row 3 "call, one 8 MiB text block" "$(ms big)" "jq -c . on the same document" "$(ms jq_big)" \
      "$(have big jq_big && calc "printf \"%.2fx\", ${T[big]}/${T[jq_big]}")" "<= 1.0x (jq)" "$(verdict $ok)"
  row "" "" "" "server floor (floor_client)" "$(ms floor_big)" "$(have big floor_big && calc "printf \"%+.1f ms\", ${T[big]}-${T[floor_big]}")" "" "info"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p (info)" "$(ms ${p}_big)" "$(have big ${p}_big && calc "printf \"%.1fx\", ${T[${p}_big]}/${T[big]}")" "" "${NOTE[${p}_big]:-}"
    done
  fi

  row 4 "HTTP call echo, loopback" "$(ms http)" "server floor (raw socket)" "$(ms floor_http)" \
      "$(have http floor_http && calc "printf \"%+.2f ms\", ${T[http]}-${T[floor_http]}")" "-" "info ${NOTE[http]:-}"
  if [ "$peers" = 1 ]; then
    for p in mcporter inspector; do
      row "" "" "" "$p" "$(ms ${p}_http)" "$(have http ${p}_http && calc "printf \"%.0fx\", ${T[${p}_http]}/${T[http]}")" "" "info ${NOTE[${p}_http]:-}"
    done
  fi

  echo
  mrow() { printf '%-4s %-34s %11s   %-30s %s\n' "$@"; }
  mrow "#" "peak memory (RSS)" "figure" "target" "result"
  mrow "--" "-----------------" "------" "------" "------"
  small_ok() { [ "${RSS[$1]:-0}" -gt 0 ] || { echo x; return; }; calc "print (${RSS[$1]} < 8192) ? 1 : 0"; }
  mrow 5 "empty C++ program" "$(mib empty)" "-" "floor"
  mrow 5 "same, libstdc++ loaded" "$(mib empty_stdcxx)" "-" "info"
  mrow 5 "--describe" "$(mib describe)" "< 8 MiB" "$(verdict "$(small_ok describe)")"
  mrow 5 "list, 1,000 servers" "$(mib list1000)" "< 8 MiB" "$(verdict "$(small_ok list1000)")"
  mrow 5 "stdio call echo" "$(mib call)" "< 8 MiB" "$(verdict "$(small_ok call)")"
  mrow 5 "stdio tools (2 tools)" "$(mib tools)" "< 8 MiB" "$(verdict "$(small_ok tools)")"
  mrow 5 "HTTP call echo" "$(mib http)" "< 8 MiB" "$(verdict "$(small_ok http)")"
  mrow 5 "libcurl loaded, initialised, idle" "$(mib curl_floor)" "-" "info (floor of any libcurl client)"
  # A result too small for "4 x its size" to reach 8 MiB is held to the small-result bound.
  many_cap=$((4 * many_bytes > 8388608 ? 4 * many_bytes : 8388608))
  ok=x; [ "${RSS[many]:-0}" -gt 0 ] && ok=$(calc "print (${RSS[many]}*1024 < $many_cap) ? 1 : 0")
  mrow 5 "tools, 10,000 tools" "$(mib many)" "$(calc "printf \"< max(8 MiB, 4 x %.1f MiB)\", $many_bytes/1048576")" "$(verdict $ok)"
  ok=x; [ "${RSS[big]:-0}" -gt 0 ] && ok=$(calc "print (${RSS[big]}*1024 < 4*$big_bytes) ? 1 : 0")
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
    ok=x; [ "${RSS[$k]:-0}" -gt 0 ] && ok=$(calc "print (${RSS[$k]} < 65536) ? 1 : 0")
    mrow 5 "$label" "$(mib $k)" "< 64 MiB" "$(verdict $ok)"
  done
  mrow 5 "call, largest message (16 MB)" "$(mib largest)" "-" "info"
  if [ "$peers" = 1 ]; then
    mrow 5 "mcporter call echo" "$(mib mcporter_call)" "-" "info (largest process)"
    mrow 5 "inspector-cli call echo" "$(mib inspector_call)" "-" "info (largest process)"
    mrow 5 "mcporter call, 8 MiB block" "$(mib mcporter_big)" "-" "info (largest process)"
  fi
  if [ ${#FAILED[@]} -gt 0 ]; then
    echo
    for n in "${!FAILED[@]}"; do echo "note: $n: ${NOTE[$n]:-failed}"; done
  fi
} | tee "$out"
say "bench: raw results in $res"
