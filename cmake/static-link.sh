#!/bin/sh
# Link launcher of the static service: runs the link command given as arguments and passes its
# output on, less glibc's note that a static program calling getaddrinfo needs, at run time, the
# name-service modules of the glibc it was linked with. The service resolves a host name given as
# its listen address, so the call stays; the README states the caveat once, and a note printed on
# every build would only teach readers to skip warnings. OpenSSL's libcrypto brings two more notes
# of the kind, for dlopen (loading engines and provider modules, which the service never asks for)
# and gethostbyname (its own socket helpers, which the service does not use); they go too. With
# --werror first, any other warning of the linker fails the link, as -Werror does for the compiler.
werror=0
if [ "$1" = --werror ]; then
  werror=1
  shift
fi
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
status=0
# Untranslated messages, so that the note is recognised whatever the locale.
LC_ALL=C "$@" >"$out" 2>&1 || status=$?
# The note comes as two lines: "<where>: in function `<name>':" and "<where>: warning: Using
# 'getaddrinfo' in statically linked applications ...". Both go; a lone location line stays.
kept=$(awk '
  /: in function `.*'"'"':$/ { if (held != "") print held; held = $0; next }
  /warning: Using .(getaddrinfo|dlopen|gethostbyname). in statically linked applications/ {
    held = ""; next
  }
  { if (held != "") print held; held = ""; print }
  END { if (held != "") print held }
' "$out")
[ -n "$kept" ] && printf '%s\n' "$kept" >&2
if [ $status -eq 0 ] && [ $werror = 1 ] && printf '%s\n' "$kept" | grep -q 'warning:'; then
  echo "linker warnings are errors in this build (SG_WERROR)" >&2
  exit 1
fi
exit $status
