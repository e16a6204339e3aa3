#!/usr/bin/env bash
# Every command the shell's help lists, documented or not, has its own heading in the shell
# reference, so a new command cannot go undocumented.
set -euo pipefail
sondel=$1 page=$2
commands=$("$sondel" --sim --ex help 2>/dev/null | grep -v '=\|commands\|^$' | tr -s ' ' '\n' | grep . | sort -u)
[ -n "$commands" ] || { echo "no commands listed by help"; exit 1; }
missing=0
for command in $commands; do
  grep -q "^### \`$command\`$" "$page" || { echo "not in $page: $command"; missing=1; }
done
exit $missing
