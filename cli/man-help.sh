#!/bin/sh
# What help2man reads for kestrin(1): the command's --version, and for --help its own help
# followed by each command's, so that the page lists every option, and each tool's description.
set -eu
exe=$1
case ${2:-} in
  --version) exec "$exe" --version ;;
esac
{
  "$exe" --help
  for command in list info run submit layers stats demo help; do
    echo
    "$exe" "$command" --help | sed -e "1d" -e "s/^Options:$/Options of kestrin $command:/" \
      -e "s/^Positionals:$/Arguments of kestrin $command:/"
  done
  # A section per tool: what it does and each input, as kestrin info TOOL --describe says it.
  for tool in $("$exe" list | cut -f1 | sed 's/^[^.]*\.//'); do
    echo
    echo "Tool $tool:"
    "$exe" info "$tool" --describe | sed -e 's/^\([^ ]\)/  \1/'
  done
} | sed -e "s|^Usage: .*kestrin|Usage: kestrin|"
