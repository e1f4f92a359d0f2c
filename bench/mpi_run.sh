#!/usr/bin/env bash
# The sweep shared over MPI, simulated on one machine (bash bench/run.sh --mpi):
# K clients of one file system as K ranks, each in a mount namespace of its
# own with its own mount of one backing tree through bench/latency_fs.cpp
# (1 ms in every call, at most 8 calls served at once: a client's cap of
# RPCs in flight), at the same path in every namespace. Times voidnest-mpi
# with K = 1, 2, 4 and 8 ranks and voidnest on one such mount, every run on
# a fresh forest of 11,111 directories (fan-out 10, depth 4), the tools
# taking turns, and prints the medians and the ratios. Needs root (mounts),
# Open MPI (libopenmpi-dev, openmpi-bin) and fuse3.
#
#   bash bench/run.sh --mpi [--runs N] [--ranks K,K,...] [--delay-us N] [--cap N] [--any-transport] [--tiny]
#
#   --runs N        timed runs per tool (default 3)
#   --ranks LIST    the rank counts (default 1,2,4,8)
#   --delay-us N    the wait of every call (default 1000)
#   --cap N         calls a client serves at once (default 8)
#   --any-transport Open MPI picks its transports itself; by default, the
#                   ranks all being on this machine, shared memory alone
#                   (--mca pml ob1 --mca btl self,vader), which spares each
#                   job some 0.2 s of MPI_Init looking for network ones
#   --tiny          a forest of 4 and 3 levels (85 directories), one run:
#                   checks that everything still works
#
# Exits non-zero when a sweep fails or leaves a directory behind.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit 2
}

runs=3
ranks_list=1,2,4,8
delay_us=1000
cap=8
fanout=10
depth=4
transport=(--mca pml ob1 --mca btl self,vader)
while [ $# -gt 0 ]; do
  case "$1" in
    --mpi) ;;
    --runs) runs=${2:?}; shift ;;
    --ranks) ranks_list=${2:?}; shift ;;
    --delay-us) delay_us=${2:?}; shift ;;
    --cap) cap=${2:?}; shift ;;
    --any-transport) transport=() ;;
    --tiny) runs=1; ranks_list=1,2; fanout=4; depth=3 ;;
    *) usage ;;
  esac
  shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$delay_us" =~ ^[0-9]+$ && "$cap" =~ ^[1-9][0-9]*$ ]] || usage
IFS=, read -r -a rank_counts <<<"$ranks_list"

die() {
  printf 'mpi_run.sh: %s\n' "$*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || die "needs root: each rank mounts its own FUSE client in a mount namespace"
command -v mpirun >/dev/null || die "mpirun is missing (apt-get install openmpi-bin libopenmpi-dev)"
command -v fusermount3 >/dev/null || die "fusermount3 is missing (apt-get install fuse3)"

cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/bench-mpi
mkdir -p "$build"
echo "building voidnest, voidnest-mpi and the FUSE file system in build/bench-mpi"
cmake --preset release -B "$build" -DVOIDNEST_BUILD_BENCH=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; die "configuration failed"; }
cmake --build "$build" --target voidnest voidnest-mpi voidnest_latency_fs voidnest_bench_tool >"$build/build.log" 2>&1 ||
  { cat "$build/build.log"; die "build failed (is libopenmpi-dev installed?)"; }

work=$(mktemp -d /dev/shm/voidnest-mpi-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/voidnest" "$build/voidnest-mpi" "$build/voidnest_latency_fs" "$build/voidnest_bench_tool" "$work/"
mkdir -p "$work/src" "$work/mnt" "$work/session"
# One client: a mount namespace of its own, the backing tree mounted at the
# same path as in every other, the program run in it, the mount ended after.
cat >"$work/client.sh" <<SCRIPT
#!/bin/sh
exec unshare -m --propagation private sh -c '
  "$work/voidnest_latency_fs" --delay-us $delay_us --threads $cap "$work/src" "$work/mnt" 2>/dev/null &
  fs=\$!
  i=0
  while [ "\$(stat -f -c %t "$work/mnt")" != 65735546 ]; do
    i=\$((i + 1)); [ \$i -lt 200 ] || exit 97
    sleep 0.01
  done
  "\$@"
  status=\$?
  kill -TERM \$fs
  wait \$fs
  exit \$status' client "\$@"
SCRIPT
chmod 755 "$work/client.sh"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_orte_tmpdir_base=$work/session LC_ALL=C

build_tree() {
  rm -rf "$work/src/t"
  "$work/voidnest_bench_tool" fanout "$work/src/t" "$fanout" "$depth" >/dev/null
}

# Seconds of one run of `$@` (a tool on a fresh tree), which must clear it.
time_run() {
  build_tree
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; die "a sweep failed: $*"; }
  end=$(date +%s.%N)
  [ -z "$(ls -A "$work/src/t/root")" ] || die "a sweep left directories behind: $*"
  tail -1 "$work/out" | grep -q "^Removed directories: " || die "no summary: $*"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), kernel $(uname -r); $(mpirun --version | head -1)"
echo "voidnest at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'); date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "forest: fan-out $fanout, depth $depth; every client: latency_fs --delay-us $delay_us --threads $cap; $runs runs each, medians"
echo "mpirun ${transport[*]:-(its own transports)}; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
names=(voidnest)
for k in "${rank_counts[@]}"; do names+=("K=$k"); done
declare -A times=()
for ((run = 0; run < runs; ++run)); do
  times[voidnest]+="$(time_run "$work/client.sh" "$work/voidnest" "$work/mnt/t/root") "
  for k in "${rank_counts[@]}"; do
    times["K=$k"]+="$(time_run mpirun -n "$k" --oversubscribe --bind-to none "${transport[@]}" "$work/client.sh" "$work/voidnest-mpi" "$work/mnt/t/root") "
  done
done
declare -A medians=()
for name in "${names[@]}"; do medians[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | sed '/^$/d' | median); done
first=${medians["K=${rank_counts[0]}"]}
printf '%-10s %10s %12s %14s  %s\n' tool median/s "/ K=${rank_counts[0]}" "/ voidnest" "runs"
for name in "${names[@]}"; do
  awk -v n="$name" -v m="${medians[$name]}" -v f="$first" -v v="${medians[voidnest]}" -v r="${times[$name]}" \
    'BEGIN { printf "%-10s %10.3f %12.3f %14.3f  %s\n", n, m, m / f, m / v, r }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
