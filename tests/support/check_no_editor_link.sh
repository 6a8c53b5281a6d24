#!/bin/sh
# A CLAP library built on the framework without an editor links neither the
# editor nor a window host: no GUI toolkit or pugl code inside it, and no X11,
# OpenGL or font library among what it needs.
set -u
lib=$1
status=0
needed=$(readelf -d "$lib" | grep NEEDED | grep -E 'libX11|libXcursor|libXrandr|libGL|libEGL|libOpenGL|libfreetype|libimgui|libpng')
if [ -n "$needed" ]; then
  echo "$lib needs window or editor libraries:"
  echo "$needed"
  status=1
fi
code=$(nm "$lib" | grep -E ' (pugl|_ZN5ImGui|_ZN3gui|_ZN8platform)' | head -5)
if [ -n "$code" ]; then
  echo "$lib holds editor or window-host code, for example:"
  echo "$code"
  status=1
fi
exit $status
