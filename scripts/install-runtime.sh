#!/usr/bin/env bash
# Installs the runtime into a folder and registers it for SDK applications.
#   scripts/install-runtime.sh <folder> [<build folder> [<component>]]
# With a build folder, `cmake --install` first puts that build's programs,
# libraries, Media/ and TrackerConfig.yml into <folder> (all components, or
# the one named: Sdk or Runtime). Then the folder's KvRegisterRuntime writes
# "Path64" under SOFTWARE\Kivora\Runtime in the machine's key store (root;
# $KIVORA_REGISTRY_ROOT when set), where applications find the runtime.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
mkdir -p "$1"
folder=$(cd "$1" && pwd -P)
if [ $# -ge 2 ]; then
  if [ $# -eq 3 ]; then
    cmake --install "$2" --prefix "$folder" --component "$3"
  else
    cmake --install "$2" --prefix "$folder"
  fi
fi
if [ ! -x "$folder/KvRegisterRuntime" ]; then
  echo "install-runtime: $folder holds no KvRegisterRuntime (install a build into it first)" >&2
  exit 1
fi
"$folder/KvRegisterRuntime" "$folder"
