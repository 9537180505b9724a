#!/usr/bin/env zsh
# Prints, one per line, the matches that zsh's completion system offers for a
# command line, the way an interactive zsh computes them when Tab is pressed:
# a real `zsh -f -i` on a pseudo-terminal (zsh/zpty), compinit with the given
# directory first on $fpath, and Tab bound to complete-word. compadd is
# wrapped to print every match it adds between two markers. compinit keeps
# its dump in DUMP_FILE, which makes every run after the first quick.
#   zsh_complete.zsh COMPLETION_DIR DUMP_FILE 'vorel-mcp call demo '
emulate -L zsh
setopt err_exit
(( $# == 3 )) || { print -u2 "usage: $0 COMPLETION_DIR DUMP_FILE LINE"; exit 2 }
local dir=${1:A} dump=${2:A} typed=$3

local init=$(mktemp)
trap 'rm -f $init; zpty -d vorel_completion 2>/dev/null; true' EXIT
cat >$init <<EOF
PS1='' PROMPT='' RPROMPT=''
fpath=(${(q)dir} \$fpath)
autoload -U compinit && compinit -u -d ${(q)dump}
zstyle ':completion:*' insert-tab false
zstyle ':completion:*' list-grouped false
bindkey '^I' complete-word
# Never run a typed line.
bindkey '^M' undefined
bindkey '^J' undefined
compadd() {
  # Queries that only fill arrays (-O, -A, -D) go through untouched.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a __matches
  builtin compadd -A __matches "\$@"
  local __m
  for __m in \$__matches; do print -r -- "<match>\$__m"; done
  builtin compadd "\$@"
}
__vorel_begin() { print -r -- '<begin>' }
__vorel_end() { print -r -- '<end>'; exit }
compprefuncs=(__vorel_begin)
comppostfuncs=(__vorel_end)
print -r -- '<ready>'
EOF

zmodload zsh/zpty
zpty vorel_completion zsh -f -i
zpty -w vorel_completion "source ${(q)init}"
local line
repeat 50; do
  zpty -r vorel_completion line || break
  [[ $line == '<ready>'* ]] && break
done
[[ $line == '<ready>'* ]] || { print -u2 "zsh_complete: the shell did not start"; exit 2 }

zpty -w -n vorel_completion "$typed"$'\t'
local started=0
while zpty -r vorel_completion line; do
  line=${line%$'\r'}
  line=${line%$'\n'}
  line=${line%$'\r'}
  case $line in
    *'<begin>'*) started=1 ;;
    *'<end>'*) exit 0 ;;
    '<match>'*) (( started )) && print -r -- ${line#'<match>'} ;;
  esac
done
print -u2 "zsh_complete: no end marker"
exit 2
