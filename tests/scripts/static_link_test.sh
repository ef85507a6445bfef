#!/usr/bin/env bash
# The static service's link launcher: glibc's getaddrinfo note goes, every other line of the
# linker stays, the linker's status passes through, and --werror fails on any other warning.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
launcher=$root/cmake/static-link.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

note_where="/usr/bin/ld: lib/http/libsg_http.a(listener.cpp.o): in function \`resolve(int) [clone .isra.0]':"
note="listener.cpp:(.text+0x25d): warning: Using 'getaddrinfo' in statically linked applications requires at runtime the shared libraries from the glibc version used for linking"
other_where="/usr/bin/ld: x.o: in function \`bar':"
other="x.cpp:(.text+0x1): warning: the \`gets' function is dangerous and should not be used."

# A stand-in linker: prints its arguments' lines on standard error, exits with the first one.
cat >"$tmp/ld" <<'SH'
#!/bin/sh
status=$1
shift
for line in "$@"; do printf '%s\n' "$line" >&2; done
exit "$status"
SH
chmod +x "$tmp/ld"

failures=0
# check <name> <expected status> <expected output> <launcher arguments...>
check() {
  local name=$1 want_status=$2 want_out=$3 status=0
  shift 3
  local got
  got=$("$launcher" "$@" 2>&1) || status=$?
  if [ "$status" != "$want_status" ] || [ "$got" != "$want_out" ]; then
    printf 'FAIL %s: status %s (want %s), output:\n%s\n--- want:\n%s\n' \
      "$name" "$status" "$want_status" "$got" "$want_out" >&2
    failures=$((failures + 1))
  fi
}

check "the note alone" 0 "" "$tmp/ld" 0 "$note_where" "$note"
check "the note alone, warnings as errors" 0 "" --werror "$tmp/ld" 0 "$note_where" "$note"
check "another warning stays" 0 "$other_where
$other" "$tmp/ld" 0 "$note_where" "$note" "$other_where" "$other"
check "another warning fails with --werror" 1 "$other_where
$other
linker warnings are errors in this build (SG_WERROR)" \
  --werror "$tmp/ld" 0 "$other_where" "$other" "$note_where" "$note"
check "a failed link keeps its status and errors" 3 "$other_where
x.cpp:(.text+0x9): undefined reference to \`baz'" \
  "$tmp/ld" 3 "$note_where" "$note" "$other_where" "x.cpp:(.text+0x9): undefined reference to \`baz'"

[ $failures -eq 0 ] || exit 1
echo "ok: link launcher"
