#!/bin/sh
# Usage: check_exports.sh PLUGIN STANDALONE
# Both export clap_entry; the plug-in's only exported definition is clap_entry.
set -eu
plugin=$1
standalone=$2
defined() { nm -D --defined-only "$1" | awk '{print $NF}'; }
for f in "$plugin" "$standalone"; do
  if ! defined "$f" | grep -qx clap_entry; then
    echo "$f does not export clap_entry" >&2
    exit 1
  fi
done
others=$(defined "$plugin" | grep -vx clap_entry | grep -v '^_init$\|^_fini$\|^__odr_asan\|^__asan' || true)
if [ -n "$others" ]; then
  echo "$plugin exports more than clap_entry:" >&2
  echo "$others" >&2
  exit 1
fi
echo "clap_entry exported by both deliverables"
