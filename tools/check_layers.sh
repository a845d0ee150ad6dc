#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. The order follows the
# library targets of CMakeLists.txt; a layer may include itself and anything listed before it.
set -euo pipefail
cd "$(dirname "$0")/../src"
order=(platform records store collection ledger projects market mcp app ui cli)
rank() {
  local i
  for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
# Layers that sit side by side: neither may include the other.
apart() {
  case "$1:$2" in
    collection:ledger|ledger:collection) return 0 ;;
  esac
  return 1
}
bad=0
while IFS= read -r -d '' f; do
  own=${f%%/*}
  own_rank=$(rank "$own")
  while IFS= read -r inc; do
    dep=${inc%%/*}
    [ "$dep" = "$inc" ] && continue
    dep_rank=$(rank "$dep")
    [ "$dep_rank" -lt 0 ] && continue
    if [ "$dep_rank" -gt "$own_rank" ] || apart "$own" "$dep"; then
      echo "$f includes $inc, a layer it may not use" >&2
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
done < <(find . \( -name '*.h' -o -name '*.cpp' \) -print0 | sed -z 's|^\./||')
exit $bad
