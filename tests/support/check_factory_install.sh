#!/bin/sh
# Every install brings the factory library where the program reads it: the
# standalone program below a prefix puts it in <prefix>/share/Orvenmark/Packages
# (found from the program's own place), and a system-wide install (prefix
# /usr, staged here through DESTDIR) puts it for both components into the
# machine-wide /usr/share/Orvenmark/Packages and nothing into HOME's data.
# Skipped (77) when the build made no factory package.
set -u
cmake=$1
build=$2
set -- "$build"/factory/*.ovp
if [ ! -d "$1" ]; then
  echo "no factory package in $build/factory: nothing to check"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
status=0
same_packages() {  # folder, what
  for package in "$build"/factory/*.ovp; do
    if ! diff -r "$package" "$1/$(basename "$package")" >/dev/null 2>&1; then
      echo "$2: $(basename "$package") is not in $1 as built"
      status=1
    fi
  done
}
run_install() {  # log name, arguments...
  log=$1
  shift
  if ! env -u XDG_DATA_HOME HOME="$scratch/home" "$@" >"$scratch/$log" 2>&1; then
    echo "the install failed:"
    cat "$scratch/$log"
    status=1
  fi
}

run_install prefix.log env -u DESTDIR "$cmake" --install "$build" --component standalone --prefix "$scratch/prefix"
[ -x "$scratch/prefix/bin/tesselune_v2_standalone" ] || { echo "no program in <prefix>/bin"; status=1; }
same_packages "$scratch/prefix/share/Orvenmark/Packages" "standalone below a prefix"

for component in standalone clap; do
  run_install "$component.log" env DESTDIR="$scratch/root" "$cmake" --install "$build" --component "$component" --prefix /usr
  same_packages "$scratch/root/usr/share/Orvenmark/Packages" "$component with prefix /usr"
done
if [ -d "$scratch/home/.local/share/Orvenmark" ] || [ -d "$scratch/root$scratch/home/.local/share/Orvenmark" ]; then
  echo "a system-wide install wrote into the user's data folder"
  status=1
fi
exit $status
