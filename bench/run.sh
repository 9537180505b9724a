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

# ---- measuring -----------------------------------------------------------------------
declare -A T=() RSS=() NOTE=()
fast=$((300 * scale)); mid=$((100 * scale)); slow=$((20 * scale)); peer_runs=$((10 * scale))

# timed NAME RUNS WARMUP CMD...: the median in milliseconds into T[NAME] ("" when it failed).
timed() {
  local name=$1 runs=$2 warm=$3; shift 3
  local cmd
  cmd=$(printf '%q ' "$@")
  if hyperfine -N --style none --warmup "$warm" --runs "$runs" \
      --export-json "$res/$name.json" "$cmd" >>"$res/hyperfine.log" 2>&1; then
    T[$name]=$(jq -r '.results[0].median * 1000' "$res/$name.json")
  else
    T[$name]=""
    NOTE[$name]="${NOTE[$name]:-failed under hyperfine, see $res/hyperfine.log}"
  fi
}

# checked NAME PATTERN CMD...: runs CMD once; true when its output matches PATTERN (grep -E).
checked() {
  local name=$1 pattern=$2; shift 2
  if "$@" </dev/null >"$res/$name.out" 2>"$res/$name.err" && grep -Eq -- "$pattern" "$res/$name.out"; then
    return 0
  fi
  T[$name]=""
  NOTE[$name]="wrong output or failure, see $res/$name.out / .err"
  return 1
}

# memory NAME self|tree RUNS CMD...: the largest peak RSS over RUNS runs, in KiB, into RSS[NAME].
memory() {
  local name=$1 which=$2 runs=$3; shift 3
  local best=0 v
  for _ in $(seq "$runs"); do
    "$peak" "$@" </dev/null >/dev/null 2>"$res/$name.rss" || true
    v=$(sed -n "s/^peak_rss .*${which}_kib=\([0-9-]*\).*/\1/p" "$res/$name.rss" | tail -1)
    [ -n "$v" ] && [ "$v" -gt "$best" ] && best=$v
  done
  RSS[$name]=$best
}

say "bench: measuring (a few minutes)"

# 1. start-up
timed empty "$fast" 20 "$bb/empty"
checked describe 'MCP' "$client" --describe && timed describe "$fast" 20 "$client" --describe
if VOREL_MCP_SERVERS="$work/servers-1000.json" checked list1000 'local-0999' "$client" list &&
   [ "$(wc -l <"$res/list1000.out")" = 1000 ]; then
  VOREL_MCP_SERVERS="$work/servers-1000.json" timed list1000 "$fast" 20 "$client" list
else
  T[list1000]=""; NOTE[list1000]="wrong output, see $res/list1000.out"
fi

# 2. stdio call and tools against the minimal server
timed floor_call "$fast" 20 "$floor" call -- "$server"
timed floor_tools "$fast" 20 "$floor" tools -- "$server"
checked call '^hi$' "$client" call small echo '{"text":"hi"}' &&
  timed call "$fast" 20 "$client" call small echo '{"text":"hi"}'
checked tools '^big' "$client" tools small && timed tools "$fast" 20 "$client" tools small
if [ "$peers" = 1 ]; then
  checked mcporter_call '^hi$' "$mcporter" call --stdio "$server" echo text=hi &&
    timed mcporter_call "$peer_runs" 2 "$mcporter" call --stdio "$server" echo text=hi
  checked mcporter_tools 'function big' "$mcporter" list --stdio "$server" &&
    timed mcporter_tools "$peer_runs" 2 "$mcporter" list --stdio "$server"
  checked inspector_call '"hi"' "$inspector" --cli "$server" --method tools/call --tool-name echo --tool-arg text=hi &&
    timed inspector_call "$peer_runs" 2 "$inspector" --cli "$server" --method tools/call --tool-name echo --tool-arg text=hi
  checked inspector_tools '"big"' "$inspector" --cli "$server" --method tools/list &&
    timed inspector_tools "$peer_runs" 2 "$inspector" --cli "$server" --method tools/list
fi

# 3. 10,000 tools over 100 pages; one 8 MiB text block against jq on the same document
timed floor_many "$mid" 5 "$floor" tools -- "$server" --tools 10000 --pages 100
if checked many 'tool_09999' "$client" tools many && [ "$(wc -l <"$res/many.out")" = 10000 ]; then
  timed many "$mid" 5 "$client" tools many
else
  T[many]=""; NOTE[many]="wrong output, see $res/many.out"
fi
timed floor_big "$slow" 3 "$floor" big -- "$server"
if checked big 'abc' "$client" call small big '{}' && [ "$(wc -c <"$res/big.out")" = $((big_bytes + 1)) ]; then
  timed big "$slow" 3 "$client" call small big '{}'
else
  T[big]=""; NOTE[big]="wrong output, see $res/big.out"
fi
checked jq_big 'abc' jq -c . "$work/big.json" && timed jq_big "$slow" 3 jq -c . "$work/big.json"
if [ "$peers" = 1 ]; then
  checked mcporter_many '10000 tools' "$mcporter" list --stdio "$server --tools 10000 --pages 100" &&
    timed mcporter_many 3 1 "$mcporter" list --stdio "$server --tools 10000 --pages 100"
  checked inspector_many 'tool_00099' "$inspector" --cli "$server" --tools 10000 --pages 100 --method tools/list &&
    timed inspector_many 3 1 "$inspector" --cli "$server" --tools 10000 --pages 100 --method tools/list
  NOTE[inspector_many]="reads the first page only (100 tools)"
  checked mcporter_big 'abc' "$mcporter" call --stdio "$server" big &&
    timed mcporter_big 3 1 "$mcporter" call --stdio "$server" big
  checked inspector_big 'abc' "$inspector" --cli "$server" --method tools/call --tool-name big &&
    timed inspector_big 3 1 "$inspector" --cli "$server" --method tools/call --tool-name big
fi

# 4. HTTP on loopback
timed floor_http "$fast" 20 "$floor" call --http "$port"
checked http '^hi$' "$client" call web echo '{"text":"hi"}' &&
  timed http "$mid" 10 "$client" call web echo '{"text":"hi"}'
if [ "$peers" = 1 ]; then
  checked mcporter_http '^hi$' "$mcporter" call --http-url "$url" --allow-http echo text=hi &&
    timed mcporter_http "$peer_runs" 2 "$mcporter" call --http-url "$url" --allow-http echo text=hi
  checked inspector_http '"hi"' "$inspector" --cli "$url" --transport http --method tools/call --tool-name echo --tool-arg text=hi &&
    timed inspector_http "$peer_runs" 2 "$inspector" --cli "$url" --transport http --method tools/call --tool-name echo --tool-arg text=hi
fi

# 5. peak memory (the client process itself; for the peers the largest process of the tree)
memory empty self 3 "$bb/empty"
memory describe self 3 "$client" --describe
VOREL_MCP_SERVERS="$work/servers-1000.json" memory list1000 self 3 "$client" list
memory call self 3 "$client" call small echo '{"text":"hi"}'
memory tools self 3 "$client" tools small
memory http self 3 "$client" call web echo '{"text":"hi"}'
memory many self 3 "$client" tools many
memory big self 3 "$client" call small big '{}'
memory jq_big self 3 jq -c . "$work/big.json"
if [ "$peers" = 1 ]; then
  memory mcporter_call tree 1 "$mcporter" call --stdio "$server" echo text=hi
  memory inspector_call tree 1 "$inspector" --cli "$server" --method tools/call --tool-name echo --tool-arg text=hi
  memory mcporter_big tree 1 "$mcporter" call --stdio "$server" big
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
  echo "machine: $(nproc) CPUs, $(awk '/MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo); $(uname -a)"
  echo "tools: $(g++ --version | head -1); hyperfine $(hyperfine --version | cut -d' ' -f2); $(jq --version); node $(node --version 2>/dev/null || echo none)"
  echo "peers: mcporter $(jq -r .version "$here/node_modules/mcporter/package.json" 2>/dev/null || echo -)," \
       "@modelcontextprotocol/inspector-cli $(jq -r .version "$here/node_modules/@modelcontextprotocol/inspector-cli/package.json" 2>/dev/null || echo -)"
  echo "times are hyperfine medians (runs: $fast fast / $mid / $slow slow / $peer_runs per peer), no shell in between"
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
  mrow 5 "--describe" "$(mib describe)" "< 8 MiB" "$(verdict "$(small_ok describe)")"
  mrow 5 "list, 1,000 servers" "$(mib list1000)" "< 8 MiB" "$(verdict "$(small_ok list1000)")"
  mrow 5 "stdio call echo" "$(mib call)" "< 8 MiB" "$(verdict "$(small_ok call)")"
  mrow 5 "stdio tools (2 tools)" "$(mib tools)" "< 8 MiB" "$(verdict "$(small_ok tools)")"
  mrow 5 "HTTP call echo" "$(mib http)" "< 8 MiB" "$(verdict "$(small_ok http)")"
  ok=x; [ "${RSS[many]:-0}" -gt 0 ] && ok=$(calc "print (${RSS[many]}*1024 < 4*$many_bytes) ? 1 : 0")
  mrow 5 "tools, 10,000 tools" "$(mib many)" "$(calc "printf \"< 4 x %.1f MiB = %.1f MiB\", $many_bytes/1048576, 4*$many_bytes/1048576")" "$(verdict $ok)"
  ok=x; [ "${RSS[big]:-0}" -gt 0 ] && ok=$(calc "print (${RSS[big]}*1024 < 4*$big_bytes) ? 1 : 0")
  mrow 5 "call, one 8 MiB text block" "$(mib big)" "< 4 x 8 MiB = 32 MiB" "$(verdict $ok)"
  mrow 5 "jq -c . on the 8 MiB document" "$(mib jq_big)" "-" "info"
  if [ "$peers" = 1 ]; then
    mrow 5 "mcporter call echo" "$(mib mcporter_call)" "-" "info (largest process)"
    mrow 5 "inspector-cli call echo" "$(mib inspector_call)" "-" "info (largest process)"
    mrow 5 "mcporter call, 8 MiB block" "$(mib mcporter_big)" "-" "info (largest process)"
  fi
} | tee "$out"
say "bench: raw results in $res"
