#!/usr/bin/env bash
# Checks that every code block in README.md announced by
#   <!-- snippet: examples/FILE.cpp NAME -->
# equals the lines between "// [snippet:NAME]" and "// [snippet:end]" in that
# file, less the marker's indentation, so the README shows compiled code.
set -euo pipefail
cd "$(dirname "$0")/.."

# The marked lines of FILE for NAME, dedented; fails when there are none.
marked() {
  awk -v name="$2" '
    !on && index($0, "// [snippet:" name "]") {
      on = 1; indent = index($0, "//") - 1; found = 1; next
    }
    on && index($0, "// [snippet:end]") { exit }
    on { print substr($0, indent + 1) }
    END { if (!found) exit 1 }' "$1"
}

# The body of the fenced block right after the announcement on line LINE.
block() {
  awk -v from="$1" '
    NR <= from { next }
    !on && /^```/ { on = 1; next }
    on && /^```/ { exit }
    on { print }' README.md
}

status=0
count=0
while IFS=: read -r line text; do
  read -r file name <<<"$(sed -E 's/.*snippet: *([^ ]+) +([^ ]+) *-->.*/\1 \2/' <<<"$text")"
  count=$((count + 1))
  if ! expected=$(marked "$file" "$name"); then
    echo "README.md:$line: no snippet '$name' in $file"
    status=1
  elif ! diff -u <(printf '%s\n' "$expected") <(block "$line") \
      --label "$file [$name]" --label "README.md:$line"; then
    status=1
  fi
done < <(grep -n '<!-- snippet:' README.md)

[ "$count" -gt 0 ] || { echo "README.md announces no snippets"; exit 1; }
exit "$status"
