#!/usr/bin/env bash
# Prints the folder graph of modules/mcp/src from its #include lines, each
# edge with the number of includes behind it, and checks that every edge runs
# down the rooms' order (HACKING.md, "Rooms"):
#   main  cli  registry  transport  protocol  base  json  os
# An edge that runs up, or a folder not in the order, is named and the script
# exits with 1; a cycle needs an edge up, so none is possible when it exits 0.
#   scripts/include-graph.sh
set -euo pipefail
cd "$(dirname "$0")/../modules/mcp/src"
order="main cli registry transport protocol base json os"

rank() {
  local i=0 room
  for room in $order; do
    [ "$room" = "$1" ] && { echo "$i"; return; }
    i=$((i + 1))
  done
  echo -1
}

edges=$(find . -name '*.cpp' -o -name '*.h' | sort | while read -r file; do
  from=$(dirname "${file#./}" | cut -d/ -f1)
  [ "$from" = "." ] && from=main
  sed -n 's/^#include "\([^/"]*\)\/.*/\1/p' "$file" | while read -r to; do
    [ "$to" = "$from" ] || echo "$from $to"
  done
done | sort | uniq -c)

status=0
while read -r count from to; do
  [ -n "$from" ] || continue
  a=$(rank "$from")
  b=$(rank "$to")
  mark=""
  if [ "$a" -lt 0 ] || [ "$b" -lt 0 ]; then
    mark="  <- a folder the order does not name"
    status=1
  elif [ "$b" -le "$a" ]; then
    mark="  <- up the order"
    status=1
  fi
  printf '%-10s -> %-10s %3d%s\n' "$from" "$to" "$count" "$mark"
done <<<"$edges"
[ $status = 0 ] && echo "every include runs down: $order"
exit $status
