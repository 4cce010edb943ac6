#!/usr/bin/env bash
# Makes the source-code corpus of pack_bench in DIR: the compiler's C++ headers
# (the newest /usr/include/c++/N) and the Python standard library's .py files
# (the newest /usr/lib/python3.N), about 23 MB in some 1,500 files on Debian 12
# after scripts/deps.sh. The same packages give the same bytes.
#   bench/make_source_corpus.sh DIR
set -euo pipefail
dir=${1:?usage: make_source_corpus.sh DIR}
cxx=$(find /usr/include/c++ -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' 2>/dev/null | sort -V | tail -n 1)
python=$(find /usr/lib -mindepth 1 -maxdepth 1 -type d -name 'python3.[0-9]*' 2>/dev/null | sort -V | tail -n 1)
if [ -z "$cxx" ] || [ -z "$python" ]; then
  echo "make_source_corpus: no C++ headers or Python library here" >&2
  exit 1
fi
rm -rf "$dir"
mkdir -p "$dir/c++" "$dir/python"
cp -r "$cxx/." "$dir/c++/"
(cd "$python" && find . -name '*.py' -type f -print0 | LC_ALL=C sort -z | tar cf - --null -T -) |
  tar xf - -C "$dir/python"
