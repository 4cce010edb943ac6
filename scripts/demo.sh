#!/usr/bin/env bash
# The main job on the built-in demo: builds everything, makes an installer from
# demo/sample with demo/script.txt, runs it silently into a temporary folder
# and shows what it installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh linux
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out/linux/qoxpack --sfx out/linux/qoxsfx --comment demo/script.txt "$work/demo-setup" demo/sample/
echo "installer: $(stat -c %s "$work/demo-setup") bytes"
mkdir "$work/target"
set +e
(cd "$work/target" && "$work/demo-setup" /s)
code=$?
set -e
echo "exit code: $code"
echo "installed into $work/target:"
(cd "$work/target" && find . -mindepth 1 | sort | while read -r f; do
  if [ -d "$f" ]; then echo "  $f/"; else echo "  $f ($(stat -c %s "$f") bytes)"; fi
done)
exit "$code"
