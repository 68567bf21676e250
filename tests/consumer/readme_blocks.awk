# Cuts README.md's fenced blocks into files in DIR (awk -v dir=DIR):
#   <!-- snippet: examples/FILE.cpp NAME -->  the next block → DIR/snippet_NAME.inc
#   <!-- consumer: FILE -->                   the next block → DIR/FILE
/^<!-- snippet: [^ ]+ [^ ]+ -->/ { target = dir "/snippet_" $4 ".inc"; next }
/^<!-- consumer: [^ ]+ -->/ { target = dir "/" $3; next }
target != "" && !on && /^```/ { on = 1; printf "" > target; next }
on && /^```/ { on = 0; close(target); target = ""; next }
on { print > target }
