# fish completion for vorel-mcp.
#
# Offers the commands (not their hidden aliases, which are still understood
# when typed), the options, the registered servers with their transport and
# target, and after "call SERVER" that server's tools with their summaries.
# Servers come from `vorel-mcp list` each time, so they follow the registry
# and $VOREL_MCP_SERVERS; tools come from `vorel-mcp tools SERVER --timeout 2`,
# which starts or contacts that registered server (2 seconds per request keeps
# a dead server from holding the prompt for long). VOREL_MCP_COMPLETE_TOOLS=0
# turns tool names off. Standard error is discarded so that a server's
# chatter stays off the prompt.

# The words after the program that are neither options nor the value of
# --timeout: the command first, then its arguments.
function __vorel_mcp_positionals
    set -l skip 0
    for word in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        switch $word
            case --timeout
                set skip 1
            case '-*'
            case '*'
                echo $word
        end
    end
end

# True when the cursor is at argument number $index (1 for the first after the
# command) of $command or one of its aliases.
function __vorel_mcp_at --argument-names index command
    set -l words (__vorel_mcp_positionals)
    test (count $words) -eq $index; or return 1
    contains -- $words[1] $argv[2..-1]
end

function __vorel_mcp_servers
    set -l program (commandline -opc)[1]
    # "name<TAB>transport<TAB>target" becomes "name<TAB>transport target".
    $program list 2>/dev/null </dev/null | string replace -r '^([^\t]*)\t([^\t]*)\t' '$1\t$2 '
end

function __vorel_mcp_tools
    test "$VOREL_MCP_COMPLETE_TOOLS" = 0; and return
    set -l program (commandline -opc)[1]
    set -l words (__vorel_mcp_positionals)
    # Already "name<TAB>summary", the form fish shows.
    $program tools $words[2] --timeout 2 2>/dev/null </dev/null
end

complete -c vorel-mcp -f
complete -c vorel-mcp -n 'test (count (__vorel_mcp_positionals)) -eq 0' -a list -d 'List registered servers'
complete -c vorel-mcp -n 'test (count (__vorel_mcp_positionals)) -eq 0' -a tools -d 'List the tools a registered server offers'
complete -c vorel-mcp -n 'test (count (__vorel_mcp_positionals)) -eq 0' -a call -d 'Call a tool'
complete -c vorel-mcp -n 'test (count (__vorel_mcp_positionals)) -eq 0' -l describe -d 'Print the one-line module description and exit'
complete -c vorel-mcp -l json -d 'Machine output (stable, grow-only schema)'
complete -c vorel-mcp -l timeout -x -d 'Per-call deadline in seconds (default 30)'
complete -c vorel-mcp -s h -l help -d 'Print help'
complete -c vorel-mcp -n '__vorel_mcp_at 1 tools tool' -a '(__vorel_mcp_servers)'
complete -c vorel-mcp -n '__vorel_mcp_at 1 call invoke run' -a '(__vorel_mcp_servers)'
complete -c vorel-mcp -n '__vorel_mcp_at 2 call invoke run' -a '(__vorel_mcp_tools)'
