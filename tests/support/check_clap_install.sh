#!/bin/sh
# The README's install, `cmake --install <build> --component clap`, puts the
# plug-in into the installing user's ~/.clap: run with a scratch HOME and a
# scratch prefix, the file lands in <HOME>/.clap and nothing goes below the
# prefix; the factory library lands in that HOME's Packages folder. Skipped
# (77) when the build was configured for another folder.
set -u
cmake=$1
build=$2
prefix_configured=$3
clap_dir=$4
if [ -n "$clap_dir" ] || [ "$prefix_configured" = "/usr" ]; then
  echo "configured for a fixed folder ($clap_dir$prefix_configured): nothing to check"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/prefix"
if ! env -u DESTDIR -u XDG_DATA_HOME HOME="$scratch/home" "$cmake" --install "$build" --component clap --prefix "$scratch/prefix" \
    >"$scratch/log" 2>&1; then
  echo "the install failed:"
  cat "$scratch/log"
  exit 1
fi
status=0
if [ ! -f "$scratch/home/.clap/libtesselune_v2.clap" ]; then
  echo "no plug-in in HOME/.clap; the install said:"
  cat "$scratch/log"
  status=1
fi
stray=$(find "$scratch/prefix" -type f)
if [ -n "$stray" ]; then
  echo "files below the prefix, where no host looks:"
  echo "$stray" | sed "s|$scratch/||"
  status=1
fi
# The factory library comes along into the user's Packages folder, which the
# plug-in reads; a second install replaces a package whole.
packages="$scratch/home/.local/share/Orvenmark/Packages"
for package in "$build"/factory/*.ovp; do
  [ -d "$package" ] || continue
  name=$(basename "$package")
  if ! diff -r "$package" "$packages/$name" >/dev/null 2>&1; then
    echo "the factory package $name is not in HOME's Packages folder as built"
    status=1
  fi
  echo stale >"$packages/$name/content/stale.txt"
done
env -u DESTDIR -u XDG_DATA_HOME HOME="$scratch/home" "$cmake" --install "$build" --component clap \
  --prefix "$scratch/prefix" >"$scratch/log" 2>&1
if [ -n "$(find "$packages" -name stale.txt)" ]; then
  echo "a second install left a file the build no longer makes in a factory package"
  status=1
fi
exit $status
