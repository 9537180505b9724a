#!/usr/bin/env bash
# Checks a shell's completion for vorel-mcp in that shell itself, against test
# registries, with one table of cases for bash, zsh and fish:
#   bash: the function that `complete -p vorel-mcp` names, called the way
#         readline calls it (COMP_WORDS, COMP_CWORD), reading COMPREPLY;
#   zsh:  an interactive zsh on a pseudo-terminal pressing Tab (zsh_complete.zsh);
#   fish: `complete -C LINE`, fish's own way to ask what it would offer.
# Exits 77 (skipped) when the shell is not installed.
#   completion_test.sh bash|zsh|fish COMPLETION_FILE VOREL_MCP DEMO_SERVER
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 bash|zsh|fish COMPLETION_FILE VOREL_MCP DEMO_SERVER" >&2; exit 2; }
shell=$1 file=$(realpath "$2") bin=$(realpath "$3") demo=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null 2>&1 || { echo "$shell is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/zsh"
ln -s "$bin" "$work/bin/vorel-mcp"
cp "$file" "$work/zsh/_vorel-mcp"
# "slow" never answers: its tools are asked for and given up on.
cat >"$work/registry.json" <<EOF
{"servers":{
  "demo":{"transport":"stdio","command":["$demo"]},
  "alpha":{"transport":"http","endpoint":"http://127.0.0.1:9/mcp"},
  "slow":{"transport":"stdio","command":["sleep","30"]}}}
EOF
echo '{"servers":{"other":{"transport":"stdio","command":["other-server"]}}}' >"$work/other.json"
chmod 600 "$work/registry.json" "$work/other.json"
export PATH="$work/bin:$PATH" HOME="$work"

# Prints what the shell offers for the typed line, one match a line.
complete_line() {
  case $shell in
    bash)
      bash --norc --noprofile -c '
        source "$1"
        registered=$(complete -p vorel-mcp) || exit 3
        function=${registered#*-F }
        function=${function%% *}
        line=$2
        COMP_LINE=$line COMP_POINT=${#line}
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        "$function" vorel-mcp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$file" "$1"
      ;;
    zsh) zsh "$here/zsh_complete.zsh" "$work/zsh" "$work/zcompdump" "$1" ;;
    fish) fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$file" "$1" | cut -f1 ;;
  esac
}

# name | shells | environment | typed line | expected matches, sorted
cases=(
  "commands|*|-|vorel-mcp |call list tools"
  "command prefix|*|-|vorel-mcp t|tools"
  "aliases are not offered|*|-|vorel-mcp inv|"
  "top-level options|*|-|vorel-mcp --|--describe --help --json --timeout"
  "options of a command, no --describe|*|-|vorel-mcp list --|--help --json --timeout"
  "an option given is not offered again|bash zsh|-|vorel-mcp --json --|--describe --help --timeout"
  "no value offered for --timeout|*|-|vorel-mcp --timeout |"
  "servers for tools|*|-|vorel-mcp tools |alpha demo slow"
  "servers for call|*|-|vorel-mcp call |alpha demo slow"
  "server prefix|*|-|vorel-mcp call d|demo"
  "alias understood when typed|*|-|vorel-mcp invoke |alpha demo slow"
  "options and their values skipped|*|-|vorel-mcp --json --timeout 5 tool |alpha demo slow"
  "servers follow the registry|*|VOREL_MCP_SERVERS=$work/other.json|vorel-mcp tools |other"
  "tools of the server|*|-|vorel-mcp call demo |add echo fail upper"
  "tool prefix, alias|*|-|vorel-mcp run demo e|echo"
  "option between server and tool|*|-|vorel-mcp call demo --timeout 3 u|upper"
  "options between command and server|*|-|vorel-mcp call --json --timeout 3 d|demo"
  "options between command and tool|*|-|vorel-mcp call --timeout 3 demo u|upper"
  "tool names turned off|*|VOREL_MCP_COMPLETE_TOOLS=0|vorel-mcp call demo |"
  "no tools from a server that is not registered|*|-|vorel-mcp call nosuch |"
  "no tools from a server that never answers|*|-|vorel-mcp call slow |"
  "nothing for the arguments|*|-|vorel-mcp call demo echo |"
)

passed=0 failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name shells environment typed want <<<"$row"
  [[ $shells == "*" || " $shells " == *" $shell "* ]] || continue
  got=$(
    export VOREL_MCP_SERVERS="$work/registry.json"
    [ "$environment" = - ] || export "${environment?}"
    complete_line "$typed" | sed '/^$/d' | sort -u | paste -sd' ' -
  ) || got="(status $?)"
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: %s: [%s]\n  want: %s\n  got:  %s\n' "$shell" "$name" "$typed" "$want" "$got" >&2
  fi
done
echo "$shell completion: $passed passed, $failed failed"
[ $failed -eq 0 ]
