#!/bin/sh
# Usage: check_signer_keys.sh MAKER_KEY_SOURCE TEST_KEY_SOURCE TEST_BUILD SHIPPED...
# Each shipped binary holds the maker's key and not the test key; the test
# build holds the test key and not the maker's.
set -eu
key_of() { grep -o '"[0-9a-f]\{64\}"' "$1" | tr -d '"'; }
maker=$(key_of "$1")
test_key=$(key_of "$2")
test_build=$3
shift 3
if [ -z "$maker" ] || [ -z "$test_key" ] || [ "$maker" = "$test_key" ]; then
  echo "could not read two different keys" >&2
  exit 1
fi
holds() { grep -qaF "$2" "$1"; }
status=0
for f in "$@"; do
  holds "$f" "$maker" || { echo "$f lacks the maker's key" >&2; status=1; }
  holds "$f" "$test_key" && { echo "$f holds the test key" >&2; status=1; }
done
holds "$test_build" "$test_key" || { echo "$test_build lacks the test key" >&2; status=1; }
holds "$test_build" "$maker" && { echo "$test_build holds the maker's key" >&2; status=1; }
[ "$status" -eq 0 ] && echo "signer keys kept apart"
exit "$status"
