#!/usr/bin/env bash
# Runs what the man page shows, so that it cannot claim what the program does
# not do:
#   - every block under EXAMPLES: a line "$ command" is run (in one shell, so an
#     export carries over), and the lines after it, up to the next command, are
#     what it must print, standard output and standard error together, as a
#     terminal shows them;
#   - the registry example (the block after the roff comment example-registry)
#     must load and list its two servers;
#   - the page must format without a warning, and carry the project's version.
# The examples run from a scratch directory laid out like a built source tree,
# so "examples/mcp-servers.json" and "./build/examples/vorel-demo-server" mean
# what they say.
#   man_examples_test.sh MAN_PAGE VOREL_MCP DEMO_SERVER EXAMPLE_REGISTRY VERSION
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 MAN_PAGE VOREL_MCP DEMO_SERVER EXAMPLE_REGISTRY VERSION" >&2; exit 2; }
page=$(realpath "$1") bin=$(realpath "$2") demo=$(realpath "$3") registry=$(realpath "$4") version=$5

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# The roff escapes the examples use, turned into the characters they print.
# Anything else would be read wrongly here, so it is refused.
unroff() {
  local s=$1
  s=${s//'\-'/-}
  s=${s//'\(aq'/\'}
  s=${s//'\(dq'/\"}
  s=${s//'\(em'/—}
  s=${s//'\(ti'/\~}
  s=${s//'\&'/}
  s=${s//'\e'/$'\x01'}
  if [[ $s == *'\'* ]]; then
    echo "man_examples_test: unknown roff escape in: $1" >&2
    exit 2
  fi
  printf '%s' "${s//$'\x01'/\\}"
}

# Prints the lines of the .EX blocks of the EXAMPLES section, one block after
# another, each ended by a line holding only "@@block-end@@".
example_lines() {
  awk '/^\.SH / { inside = ($0 == ".SH EXAMPLES") }
       inside && /^\.EX/ { block = 1; next }
       inside && /^\.EE/ { block = 0; print "@@block-end@@"; next }
       inside && block { print }' "$page"
}

# The first .EX block after the marker comment.
registry_example() {
  awk '/^\.\\" example-registry/ { armed = 1; next }
       armed && /^\.EX/ { block = 1; next }
       block && /^\.EE/ { exit }
       block { print }' "$page"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/examples" "$work/build/examples"
ln -s "$bin" "$work/bin/vorel-mcp"
ln -s "$demo" "$work/build/examples/vorel-demo-server"
cp "$registry" "$work/examples/mcp-servers.json"
chmod 600 "$work/examples/mcp-servers.json"

# Runs one command in this shell and compares what it printed.
commands=0
check() {
  local cmd=$1 want=$2 got
  [ -n "$cmd" ] || return 0
  commands=$((commands + 1))
  got=$(cd "$work" && { eval "$cmd"; } </dev/null 2>&1) || true
  if [ "$got" != "$want" ]; then
    fail "$cmd"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || true
  fi
}

export PATH="$work/bin:$PATH"
unset VOREL_MCP_SERVERS
export HOME="$work/home"
cmd="" want=""
while IFS= read -r raw; do
  if [ "$raw" = "@@block-end@@" ]; then
    check "$cmd" "$want"
    cmd="" want=""
    continue
  fi
  line=$(unroff "$raw")
  if [[ $line == '$ '* ]]; then
    check "$cmd" "$want"
    cmd=${line#'$ '} want=""
    # An export (the registry's path) holds for the commands after it.
    if [[ $cmd == export\ * ]]; then
      eval "$cmd"
      cmd=""
    fi
  else
    want+=${want:+$'\n'}$line
  fi
done < <(example_lines)
[ "$commands" -ge 10 ] || fail "only $commands example commands found under EXAMPLES"
case "${VOREL_MCP_SERVERS:-}" in
  examples/*) ;;
  *) fail "EXAMPLES do not set VOREL_MCP_SERVERS to the example registry" ;;
esac

# The registry example of REGISTRY FILE.
example=$(registry_example | while IFS= read -r raw; do unroff "$raw"; echo; done)
printf '%s\n' "$example" >"$work/registry.json"
chmod 600 "$work/registry.json"
listed=$(VOREL_MCP_SERVERS="$work/registry.json" "$bin" list 2>&1) || fail "registry example: status $?"
expected=$'everything\tstdio\tnpx -y @modelcontextprotocol/server-everything\nremote\thttp\thttps://mcp.example.com/mcp'
[ "$listed" = "$expected" ] || fail "registry example lists as: $listed"

# The page formats cleanly and names this version.
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warnings: $warnings"
fi
grep -q "^\.TH .*\"vorel-mcp $version\"" "$page" || fail "the .TH line does not name vorel-mcp $version"

echo "man page examples: $commands commands checked"
[ $failures -eq 0 ]
