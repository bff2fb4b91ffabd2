#!/bin/sh
# What help2man reads for kestrin(1): the command's --version, and for --help its own help
# followed by each command's, so that the page lists every option.
set -eu
exe=$1
case ${2:-} in
  --version) exec "$exe" --version ;;
esac
{
  "$exe" --help
  for command in list info run submit layers demo; do
    echo
    "$exe" "$command" --help | sed -e "1d" -e "s/^Options:$/Options of kestrin $command:/" \
      -e "s/^Positionals:$/Arguments of kestrin $command:/"
  done
} | sed -e "s|^Usage: .*kestrin|Usage: kestrin|"
