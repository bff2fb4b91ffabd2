#!/usr/bin/env bash
# The bash completion of kestrin, driven through its function as bash calls it (no terminal):
# each case gives the words as bash splits the line (COMP_WORDBREAKS breaks at = and :) and the
# replies that must come back. Every option of every subcommand's --help must be offered.
#   tests/cli/completion.sh KESTRIN COMPLETION_FILE
set -uo pipefail
exe=$(realpath "$1")
script=$(realpath "$2")
[ -f /usr/share/bash-completion/bash_completion ] ||
  { echo "completion test: bash-completion is not installed (scripts/deps.sh)" >&2; exit 1; }
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$script"
# compopt works only inside a completion bash started; here it records what was asked.
options=()
compopt() { options+=("$@"); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
mkdir demo
: > demo/depth.exr
: > "demo/my render.exr"

failures=0
# complete WORD... : completes the last word; the replies are left in COMPREPLY.
complete_words() {
  COMP_WORDS=("$exe" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  # The line as typed: no blanks around a word that is only break characters.
  local w joined=0
  COMP_LINE=$exe
  for w in "$@"; do
    if [[ $w == [=:] || $joined == 1 ]]; then COMP_LINE+=$w; else COMP_LINE+=" $w"; fi
    [[ $w == [=:] ]] && joined=1 || joined=0
  done
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  options=()
  _kestrin
}
# expect "WANTED REPLIES" WORD... : the replies, sorted and joined by |, must be these.
expect() {
  local want=$1
  shift
  complete_words "$@"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd'|')
  if [ "$got" != "$want" ]; then
    echo "completion test: after 'kestrin $*' got [$got], want [$want]" >&2
    failures=$((failures + 1))
  fi
}

expect "submit" su
expect "layers|list" l
expect "--skip-existing" run Wireless --sk
expect "--dry-run" submit Wireless --dr
expect "--size" demo --si
expect "stats" st
expect "--json" stats --j
expect "SSAO|SimpleSpotlight|StereoSwitch" help S
expect "stats|submit" help s
expect "ZRemapper" run ZRem
expect "ZRemapper" submit ZRem
expect "ZDevider|ZRemapper" info Z
expect "Normals=" run Falloff Nor
expect "Map\\ Channel=" run Falloff Map
expect "half" run Wireless --type h
expect "dwaa|dwab" run Wireless --compression dw
expect "Normals=" run Falloff --camera Nor
expect "normals|normals01" run Falloff --camera Normals = norm
# ID=PATH: only the path part is replied (readline replaces what follows the =), as a file name.
expect "demo/depth.exr|demo/my render.exr" run Wireless Input = demo/
expect "demo/depth.exr" submit Wireless Input = demo/de
[[ " ${options[*]} " == *" filenames "* ]] || {
  echo "completion test: a file value is not completed as a file name" >&2
  failures=$((failures + 1))
}
expect "Luminance" run Falloff "Map\\ Channel" = Lu
# The word after a valued option is its value, not the tool: the tool is still found.
expect "Normals=" run --threads 2 Falloff Nor
expect "Normals=" run -o out.exr Falloff Nor
# With = not a break character, the whole word is replied.
COMP_WORDBREAKS=${COMP_WORDBREAKS//=/} expect "Input=demo/depth.exr" run Wireless Input=demo/de

# Every option the command's help lists is offered for its subcommand.
for command in list info run submit layers stats demo help; do
  mapfile -t listed < <("$exe" "$command" --help | grep -oE '^  (-[a-zA-Z],)?--?[a-zA-Z][-a-zA-Z]*' |
    tr ',' '\n' | sed 's/^ *//' | sort -u)
  complete_words "$command" -
  for option in "${listed[@]}"; do
    [[ " ${COMPREPLY[*]} " == *" $option "* ]] || {
      echo "completion test: kestrin $command --help lists $option, the completion does not offer it" >&2
      failures=$((failures + 1))
    }
  done
done
mapfile -t commands < <("$exe" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
complete_words ""
for command in "${commands[@]}"; do
  [[ " ${COMPREPLY[*]} " == *" $command "* ]] || {
    echo "completion test: the subcommand $command is not offered" >&2
    failures=$((failures + 1))
  }
done

[ "$failures" -eq 0 ] || exit 1
echo "completion test: passed"
