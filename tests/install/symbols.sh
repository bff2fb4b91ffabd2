#!/usr/bin/env bash
# symbols.sh host|ofx LIBRARY: the dynamic symbols LIBRARY exports, as committed in
# cmake/host.symbols and cmake/ofx.symbols and compared with the installed libraries by
# tests/install/run.sh: demangled, one a line, sorted, each name once (a constructor's or
# destructor's variants are one name). Vtables are left out: whether a class without a key
# function has its vtable exported is the compiler's choice (GCC exports Object's, clang does
# not); type information stays, as a front end catches the host's exceptions by it.
set -euo pipefail
case ${1:-} in
  host) what="The host library's exported symbols (its installed API)"
        regenerate="tests/install/symbols.sh host build/libkestrin_host.so > cmake/host.symbols" ;;
  ofx) what="The OpenFX bundle's exported symbols (its two entry points)"
       regenerate="tests/install/symbols.sh ofx build/KestrinTools.ofx.bundle/Contents/Linux-x86-64/KestrinTools.ofx > cmake/ofx.symbols" ;;
  *) echo "usage: $0 host|ofx LIBRARY" >&2; exit 2 ;;
esac
[ $# -eq 2 ] && [ -f "$2" ] || { echo "usage: $0 host|ofx LIBRARY" >&2; exit 2; }
echo "# $what, compared with the installed"
echo "# library by tests/install/run.sh. After a deliberate change of the API, regenerate it:"
echo "#   $regenerate"
nm -D --defined-only -C "$2" | cut -d' ' -f3- | grep -v '^vtable for ' | LC_ALL=C sort -u
