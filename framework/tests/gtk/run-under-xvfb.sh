#!/bin/sh
# Runs one program on a private virtual X display (a free display number, its
# own authority file), ended with the program.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 program [args...]" >&2; exit 2; }
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
