#!/bin/sh
# compiler_cache.sh [--depend] <ccache> <compiler> <args...>: one compile through ccache.
#
# A precompiled header is 150-260 MB. ccache would read and hash the whole file for every unit
# that uses it, hit or miss: over a second a unit, several times that with the build's other jobs
# beside it. Instead each header gets a checksum file next to it (<header>.gch.sum), written once
# in the same step that builds the header, and ccache hashes that in its place
# (pch_external_checksum). The old checksum goes before the header is rebuilt, so a failed or
# interrupted build leaves none that describes another header; the units' keys still hold every
# header the precompiled one was made of.
#
# --depend: ccache keys a unit on the headers the compiler's own dependency file lists (every
# compile here writes one, -MD), so a miss runs the compiler once instead of running its
# preprocessor first to compute the key (a second or more for a unit with Beast or Qt in it). In
# that mode ccache hands the compiler the command line as it is, not rewritten relative to the
# clone, so __FILE__ names the clone that first compiled the unit: fine for the tests' objects,
# where it only shows in failure messages, not for the release objects (the benchmarks find their
# files next to __FILE__).
export CCACHE_PCH_EXTSUM=true
if [ "$1" = "--depend" ]; then
  export CCACHE_DEPEND=true
  shift
fi
ccache=$1
shift

out=
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then
    out=$arg
  fi
  prev=$arg
done

case "$out" in
  *.gch) ;;
  *) exec "$ccache" "$@" ;;
esac

rm -f "$out.sum"
"$ccache" "$@" || exit $?
# The checksum alone, no path: a header restored from the cache in another clone has the same one.
sha1sum <"$out" | cut -d' ' -f1 >"$out.sum.tmp" && mv -f "$out.sum.tmp" "$out.sum"
