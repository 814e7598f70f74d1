#!/usr/bin/env bash
# Runs every test of the repository, as CI does: the release build's suite, the whole suite
# again under AddressSanitizer with UndefinedBehaviorSanitizer, the concurrent parts under
# ThreadSanitizer, a short run of every fuzz target, and the Debian package tried under this
# machine's own systemd in a throwaway container (scripts/system-test.sh; it skips, saying why,
# where the machine cannot boot one).
#
#   scripts/test-all.sh                 all stages, in that order
#   scripts/test-all.sh asan fuzz       only the stages named (default asan tsan fuzz system)
#
# Installs the Debian packages it needs first (with sudo when not run as root).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(default asan tsan fuzz system)
fi

scripts/install-deps.sh

# Compiler results are cached across checkouts: paths below the repository's root are hashed
# relative to it, so a fresh clone elsewhere reuses what an earlier build compiled.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

run_stage() {
  case "$1" in
    default | asan | tsan)
      cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
      ;;
    fuzz)
      scripts/fuzz.sh short
      ;;
    system)
      scripts/system-test.sh
      ;;
    *)
      echo "unknown stage: $1 (default, asan, tsan, fuzz, system)" >&2
      return 2
      ;;
  esac
}

summary=()
for stage in "${stages[@]}"; do
  started=$SECONDS
  echo "=== ${stage}"
  run_stage "$stage"
  echo "=== ${stage} passed in $((SECONDS - started)) s"
  summary+=("${stage} $((SECONDS - started)) s")
done

echo "=== every stage passed"
printf '    %s\n' "${summary[@]}"
echo "    total $SECONDS s"
