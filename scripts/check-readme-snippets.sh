#!/usr/bin/env bash
# Checks that every code block in README.md and docs/*.md announced by
#   <!-- snippet: examples/FILE.cpp NAME -->
# equals the lines between "// [snippet:NAME]" and "// [snippet:end]" in that
# file, less the marker's indentation, so the guides show compiled code.
set -euo pipefail
shopt -s nullglob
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

# The body of the fenced block in GUIDE right after the announcement on LINE.
block() {
  awk -v from="$2" '
    NR <= from { next }
    !on && /^```/ { on = 1; next }
    on && /^```/ { exit }
    on { print }' "$1"
}

status=0
count=0
for guide in README.md docs/*.md; do
  while IFS=: read -r line text; do
    read -r file name <<<"$(sed -E 's/.*snippet: *([^ ]+) +([^ ]+) *-->.*/\1 \2/' <<<"$text")"
    count=$((count + 1))
    if ! expected=$(marked "$file" "$name"); then
      echo "$guide:$line: no snippet '$name' in $file"
      status=1
    elif ! diff -u <(printf '%s\n' "$expected") <(block "$guide" "$line") \
        --label "$file [$name]" --label "$guide:$line"; then
      status=1
    fi
  done < <(grep -n '<!-- snippet:' "$guide" || true)
done

[ "$count" -gt 0 ] || { echo "README.md and docs/ announce no snippets"; exit 1; }
exit "$status"
