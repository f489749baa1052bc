#!/usr/bin/env bash
# Builds every C and C++ code block of Markdown files against an installed
# OrvaneIO, so the examples of the README and of docs/ cannot drift from the
# library.
#   tests/package/readme-snippets.sh WORKDIR FILE.md...
# pkg-config must find orvaneio (PKG_CONFIG_PATH), and the library must be
# loadable (LD_LIBRARY_PATH) for the blocks that are run. Each file's blocks
# are built in a folder of WORKDIR of their own; every file is checked even
# when an earlier one failed, and the exit status is 1 when any block failed.
#
# Blocks are told apart by the fence's language tag:
#   ```cpp   compiled as C++17 ($CXX, default g++)
#   ```c     compiled as C11 ($CC, default gcc)
#   others   (sh, cmake, python, cs, ...) are not built here
# A cpp or c block is a whole program: it is compiled, linked with
# `pkg-config --cflags --libs orvaneio` and run (60 s at most; it must exit
# with 0). A block that is only a piece of code says so on the line just
# before its fence:
#   <!-- snippet: fragment -->
# Its #include lines stay at file scope and the rest becomes the body of a
# function that is compiled and linked but never run. No header is added
# to either kind: a block names every header it needs, as a reader's copy
# of it would.
set -euo pipefail

usage="usage: readme-snippets.sh WORKDIR FILE.md..."
root="${1:?$usage}"
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
mkdir -p "$root"
root="$(cd "$root" && pwd)"

# extract FILE FOLDER: writes FOLDER/snippet-LINE.{cpp,c} and prints
# "LINE LANG KIND" for each block, LINE being the fence's line in FILE.
extract() {
  awk -v work="$2" '
    function fail(message, line) { printf "%s:%d: %s\n", FILENAME, line ? line : NR, message > "/dev/stderr"; bad = 1 }
    inblock == 0 && /^```/ {
      tag = substr($0, 4); sub(/[[:space:]].*$/, "", tag)
      inblock = 1; start = NR; lang = ""
      if (tag == "cpp" || tag == "c++") lang = "cpp"
      else if (tag == "c") lang = "c"
      kind = marker == "" ? "program" : marker
      marker = ""; includes = ""; body = ""; hasmain = 0
      next
    }
    inblock == 1 && /^```[[:space:]]*$/ {
      inblock = 0
      if (lang == "") next
      file = work "/snippet-" start "." lang
      if (kind == "program") {
        if (!hasmain) { fail("a ```" lang " block without main(): a whole program, or mark it <!-- snippet: fragment -->", start); next }
        printf "%s%s", includes, body > file
      } else {
        printf "// %s line %d, a fragment: built inside a function never called.\n%s", FILENAME, start, includes > file
        # Called behind a condition that never holds, so the linker still
        # resolves every name the fragment uses.
        printf "static void snippet(%s) {\n%s}\nint main(int argc, char** argv) { (void)argv; if (argc < 0) snippet(); return 0; }\n", (lang == "c" ? "void" : ""), body > file
      }
      close(file)
      print start, lang, kind
      next
    }
    inblock == 1 {
      if ($0 ~ /^[[:space:]]*#[[:space:]]*include/) includes = includes $0 "\n"
      else body = body $0 "\n"
      if ($0 ~ /(^|[^[:alnum:]_])main[[:space:]]*\(/) hasmain = 1
      next
    }
    /^<!--[[:space:]]*snippet:[[:space:]]*fragment[[:space:]]*-->[[:space:]]*$/ { marker = "fragment"; next }
    /^<!--[[:space:]]*snippet:/ { fail("unknown snippet marker (only <!-- snippet: fragment --> is known)"); next }
    { if (marker != "" && $0 !~ /^[[:space:]]*$/) fail("a snippet marker not followed by a code block"); if ($0 !~ /^[[:space:]]*$/) marker = "" }
    END {
      if (inblock) fail("a code block that never ends")
      exit bad
    }
  ' "$1"
}

read -r -a flags <<<"$(pkg-config --cflags --libs orvaneio)"
passed=0 failed=0

# check FILE: builds (and runs) the blocks of one file, counting into
# passed and failed.
check() {
  local doc="$1" work blocks line lang kind source program compile
  # A folder per file, named after its path, so that two files' blocks at
  # the same line never meet.
  work="$root/$(tr '/.' '__' <<<"$doc")"
  mkdir -p "$work"
  blocks="$(extract "$doc" "$work")" || {
    echo "snippets: $doc has malformed code blocks" >&2
    failed=$((failed + 1))
    return
  }
  while read -r line lang kind; do
    [ -n "$line" ] || continue
    source="$work/snippet-$line.$lang"
    program="$work/snippet-$line"
    if [ "$lang" = cpp ]; then
      compile=("${CXX:-g++}" -std=c++17)
    else
      compile=("${CC:-gcc}" -std=c11)
    fi
    # Warnings fail a snippet, except unused names: a fragment shows results
    # that nothing reads.
    if ! "${compile[@]}" -Wall -Wextra -Werror -Wno-unused -o "$program" "$source" "${flags[@]}" \
        >"$program.log" 2>&1; then
      sed "s|$source|$doc (block at line $line)|" "$program.log" | head -n 30
      echo "snippets: the $lang block at line $line of $doc does not build" >&2
      failed=$((failed + 1))
      continue
    fi
    # Run in the work folder, so files a program makes stay out of the tree.
    if [ "$kind" = program ] && ! (cd "$work" && timeout 60 "$program" </dev/null >"$program.log" 2>&1); then
      tail -n 20 "$program.log"
      echo "snippets: the $lang program at line $line of $doc failed" >&2
      failed=$((failed + 1))
      continue
    fi
    passed=$((passed + 1))
  done <<<"$blocks"
}

for doc in "$@"; do
  check "$doc"
done
echo "doc snippets: $passed passed, $failed failed (in $# files)"
[ "$failed" -eq 0 ]
