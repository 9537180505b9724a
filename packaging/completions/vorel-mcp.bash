# bash completion for vorel-mcp.
#
# Offers the commands (not their hidden aliases, which are still understood
# when typed), the options, the names of the registered servers, and after
# "call SERVER" that server's tools. Server names come from `vorel-mcp list`
# each time, so they follow the registry and $VOREL_MCP_SERVERS; the first
# tab-separated field of each line is the name, which needs no JSON parser.
# Tool names come from `vorel-mcp tools SERVER --timeout 2`, which starts or
# contacts that registered server: 2 seconds per request keeps a dead server
# from holding the prompt for long. VOREL_MCP_COMPLETE_TOOLS=0 turns tool names
# off. Standard error is discarded so that a server's chatter stays off the
# prompt. Needs only bash itself (bash-completion loads it when installed).

# The program as typed on the command line, so that ./build/.../vorel-mcp
# completes from itself.
_vorel_mcp_program() {
  local program=${COMP_WORDS[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  printf '%s' "$program"
}

# Adds to COMPREPLY the first field of each line that starts with $1, read
# from standard input. Names are quoted for the shell when they need it.
_vorel_mcp_add_first_fields() {
  local line name
  while IFS= read -r line; do
    name=${line%%$'\t'*}
    [[ -n $name && $name == "$1"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done
}

_vorel_mcp() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  COMPREPLY=()

  # The value of --timeout (bash splits "--timeout=5" at the "="): a number,
  # nothing to offer.
  if [[ $prev == --timeout || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]:-} == --timeout) ]]; then
    return 0
  fi

  # Walk the words before the cursor: the command, its positional arguments,
  # and the options already given at the current level.
  local command="" word i
  local -a positionals=() given=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --timeout)
        given+=(--timeout)
        [[ ${COMP_WORDS[i + 1]:-} == = ]] && ((i++))
        ((i++))
        ;;
      -*) given+=("$word") ;;
      *)
        if [[ -z $command ]]; then
          command=$word
          given=()
        else
          positionals+=("$word")
        fi
        ;;
    esac
  done

  case $command in
    ls | servers) command=list ;;
    tool) command=tools ;;
    invoke | run) command=call ;;
  esac

  if [[ $cur != -* ]]; then
    local program
    program=$(_vorel_mcp_program)
    case "$command:${#positionals[@]}" in
      :0)
        # (No mapfile: macOS still ships bash 3.2.)
        COMPREPLY=($(compgen -W "list tools call" -- "$cur"))
        return 0
        ;;
      tools:0 | call:0)
        _vorel_mcp_add_first_fields "$cur" < <("$program" list 2>/dev/null </dev/null)
        return 0
        ;;
      call:1)
        [[ ${VOREL_MCP_COMPLETE_TOOLS:-1} == 0 ]] && return 0
        _vorel_mcp_add_first_fields "$cur" \
          < <("$program" tools "${positionals[0]}" --timeout 2 2>/dev/null </dev/null)
        return 0
        ;;
      call:2) return 0 ;; # the JSON arguments
    esac
  fi

  # Options, each at most once at its level; --describe before the command only.
  local -a options=(--json --timeout -h --help)
  [[ -z $command ]] && options=(--describe "${options[@]}")
  local option
  for option in "${options[@]}"; do
    [[ " ${given[*]} " == *" $option "* ]] && continue
    [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
  done
  return 0
}

complete -F _vorel_mcp vorel-mcp
