#!/usr/bin/env bash
# Measures voidnest against
#   find DIR -mindepth 1 -depth -type d -empty -print -delete   (GNU findutils)
#   bfs  DIR -mindepth 1 -type d -empty -print -delete
# on generated trees on a tmpfs (/dev/shm), every run on a freshly built tree,
# the tools taking turns, each tree once as root and once as an unprivileged
# user (uid 65534, who then owns the tree). The timed runs print to /dev/null.
# Prints per tree the median wall time of each tool, the ratios, the system
# calls per directory (strace -c -f) and the peak resident memory
# (/usr/bin/time -v). Builds a release binary first, and a second one that
# sweeps on one thread (VOIDNEST_MAX_THREADS=1), timed beside it as "voidnest1".
#
#   bash bench/run.sh [--big] [--sort] [--runs N] [--locale NAME] [--as WHO] [--tiny]
#                     [--disk] [--btrfs] [--xfs] [--fuse] [--delay-us N] [--no-tmpfs]
#                     [--two-cpus] [--one-cpu] [--pty] [--only NAME,...] [--no-strace]
#                     [--quick-comparisons] [--baseline BINARY] [--also NAME=BINARY]
#                     [--sets-for PLACE=SET+SET...] [--tools-for PLACE=TOOL+TOOL...]
#                     [--install] [--plot RESULTS_DIR]
#   bash bench/run.sh --mpi [--runs N] [--ranks K,...] [--delay-us N] [--cap N] [--any-transport] [--tiny]
#
#   --big     also the tree of 1,111,111 directories (under LC_ALL=C)
#   --sort    also the sort benchmark on 1,000,000 paths
#   --runs N  timed runs per tool and tree (default 5)
#   --locale NAME  the LC_ALL of the other trees (default en_US.UTF-8)
#   --as WHO  root, user or both (default): who runs the tools
#   --tiny    a few hundred directories per tree, one run, the sort benchmark
#             on 2,000 paths, the pseudo-terminal too: checks that everything
#             still works
#   --disk    also every tree on the disk file system under /tmp
#   --btrfs, --xfs  also every tree on a loop-mounted image of that file
#             system (on /dev/shm), in a private mount namespace
#   --fuse    also forest and mixed with fan-out 10 and depth 4 (11,110
#             directories) on the project's FUSE file system (bench/latency_fs.cpp)
#             mirroring a tmpfs directory and waiting in every call, against
#             rclone rmdirs --leave-root too where rclone is installed; the peak
#             of calls in flight during each sweep is printed
#   --delay-us N  the wait of every call on the FUSE file system (default 1000)
#   --no-tmpfs  not on the tmpfs (with another place: there alone)
#   --two-cpus  also every tree with all tools confined to processors 0 and 1
#             (taskset -c 0,1; the FUSE file system itself is not confined)
#   --one-cpu also every tree with all tools confined to processor 0
#   --pty     also every tree with standard output a pseudo-terminal (script),
#             every tool's; on the disk the trees of 11,110 directories then
#             (fan-out 10, depth 4), as on FUSE
#   --sets-for PLACE=SET+SET...  on PLACE (tmpfs, disk, btrfs, xfs, fuse) only
#             these sets, out of all, 0,1, 0 and pty, joined by "+" and starting
#             with all, or pty alone (repeatable), say disk=all or fuse=all+0,1+pty
#   --tools-for PLACE=TOOL+TOOL...  on PLACE only these tools, voidnest first
#             (repeatable), say fuse=voidnest+baseline where the others take
#             minutes a run; the ratios to a tool left out show "-"
#   --quick-comparisons  find, bfs, rclone and voidnest1 are timed in the first
#             processor set only (all processors), without a run under
#             /usr/bin/time; the other sets show those times again, marked "*",
#             but for bfs on the pseudo-terminal, which is timed there too
#   --only NAME,...  only the trees of these names (forest, full, mixed, big, chain,
#             wide, buckets, single)
#   --no-strace  no run under strace: no system call counts, a shorter run
#   --baseline BINARY  also time BINARY (another build of voidnest, say the
#             last release) as "baseline"
#   --also NAME=BINARY  also time BINARY as NAME (repeatable), say builds with
#             another VOIDNEST_MAX_THREADS
#   --install install the Debian packages it needs that are missing (as root);
#             without it, it names them and stops
#   --plot RESULTS_DIR  only draw the plot again from the figures of an earlier
#             run (RESULTS_DIR/figures.tsv, say build/bench/results-root)
#   --mpi     instead of all this, voidnest-mpi with K ranks as K clients of a
#             FUSE file system, each capped at 8 calls in flight, against
#             voidnest on one such client (bench/mpi_run.sh; its options follow)
#
# Every run ends with the plot of its medians, RESULTS_DIR/figures.png, drawn
# with gnuplot (Debian package gnuplot-nox): the time of every tool on every
# tree, and on FUSE the time against the peak of calls in flight.
#
# On the disk and the loop images every tree is synced to its device after it
# is built, so that no tool pays for writing back the one before it.
#
# Exits non-zero when voidnest fails, leaves a directory behind that a sweep
# should have removed, or removes one it should have kept.
set -euo pipefail
original_args=("$@")
# The simulation of several clients has a harness and options of its own.
[ "${1:-}" = --mpi ] && exec bash "$(dirname "$0")/mpi_run.sh" "$@"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit 2
}

# plot_figures DIR: draws DIR/figures.png from DIR/figures.tsv, the medians a
# run wrote there, with gnuplot: for each place but FUSE, the time of every
# tool on every tree (all processors, the first user the run had), on a log
# scale; on FUSE, the time against the peak of calls in flight, beside the
# line on which time and calls in flight are inversely proportional.
plot_figures() {
  local dir=$1 data=$1/figures.tsv png=$1/figures.png plots places place who panels=0 script
  [ -s "$data" ] || { printf 'run.sh: no figures in %s\n' "$data" >&2; return 1; }
  # The plot's tables and script, beside the figures, gone when it is drawn.
  plots=$dir/plot-work
  rm -rf "$plots"
  mkdir -p "$plots"
  # One table per place: a row per tree (in the order run), a column per
  # tool, "-" where a tool was not timed.
  mapfile -t places < <(awk -F'\t' 'NR > 1 && $1 != "fuse" && $3 == "all" && !seen[$1]++ { print $1 }' "$data")
  who=$(awk -F'\t' 'NR > 1 { print $2; exit }' "$data")
  for place in "${places[@]}"; do
    awk -F'\t' -v place="$place" -v who="$who" '
      function grouped(n) { s = ""; while (n >= 1000) { s = sprintf(",%03d", n % 1000) s; n = int(n / 1000) } return n s }
      NR > 1 && $1 == place && $2 == who && $3 == "all" {
        tree = $4 ($6 == "C" ? ", C" : ""); if (!(tree in dirs)) { order[++trees] = tree; dirs[tree] = $5 }
        if (!($7 in known)) { known[$7] = 1; tools[++ntools] = $7 }
        if ($8 > 0) secs[tree, $7] = $8
      }
      END {
        # The tools in a fixed order, so that each keeps its colour.
        n = split("voidnest voidnest1 find bfs", fixed, " ")
        for (i = 1; i <= n; ++i) { first[fixed[i]] = 1; if (fixed[i] in known) column[++columns] = fixed[i] }
        for (i = 1; i <= ntools; ++i) if (!(tools[i] in first)) column[++columns] = tools[i]
        printf "tree\tdirs"; for (c = 1; c <= columns; ++c) printf "\t%s", column[c]; print ""
        for (t = 1; t <= trees; ++t) {
          printf "%s\t%s", order[t], grouped(dirs[order[t]])
          for (c = 1; c <= columns; ++c) printf "\t%s", ((order[t], column[c]) in secs) ? secs[order[t], column[c]] : "-"
          print ""
        }
      }' "$data" >"$plots/place-$place.tsv"
    panels=$((panels + 1))
  done
  # FUSE: a row per tool and tree, its peak of calls in flight and its time.
  awk -F'\t' -v who="$who" 'NR > 1 && $1 == "fuse" && $2 == who && $3 == "all" && $8 > 0 && $9 ~ /^[0-9]+$/ && $9 > 0 {
      print $4 "\t" $7 "\t" $9 "\t" $8 }' "$data" >"$plots/fuse.tsv"
  [ -s "$plots/fuse.tsv" ] && panels=$((panels + 1))
  [ "$panels" -gt 0 ] || { rm -rf "$plots"; printf 'run.sh: nothing to plot in %s\n' "$data" >&2; return 1; }

  local user_text="as root"
  [ "$who" = user ] && user_text="as uid 65534"
  script=$plots/figures.gp
  {
    printf 'set terminal pngcairo size 1100,%d font "DejaVu Sans,11" noenhanced\n' $((panels * 420 + 40))
    printf 'set output "%s"\n' "$png"
    printf 'set datafile separator "\\t"\nset datafile missing "-"\n'
    printf 'set multiplot layout %d,1 title "%s"\n' "$panels" \
      "$(sed -n '1p' "$dir/about.txt" 2>/dev/null | sed 's/"/\\"/g')"
    printf 'set logscale y\nset grid ytics mytics lc rgb "#dddddd"\nset ylabel "median wall time (s), log scale"\n'
    printf 'set key outside right top vertical\nset bmargin 4\nset ytics format "%%g"\n'
    printf 'array colour[8] = ["#1f5fbf", "#8fb4e8", "#e07b00", "#2a9d3a", "#7f7f7f", "#b04aa0", "#a0522d", "#444444"]\n'
    for place in "${places[@]}"; do
      printf 'set style data histograms\nset style histogram clustered gap 1\nset style fill solid 0.9 border -1\n'
      # The bars rise from a power of ten at most half the shortest one.
      printf 'set boxwidth 0.9\nset xtics nomirror scale 0\nunset xlabel\nset xrange [*:*]\nset yrange [%s:*]\n' \
        "$(awk -F'\t' 'NR > 1 { for (i = 3; i <= NF; ++i) if ($i != "-" && (low == "" || $i < low)) low = $i }
          END { print (low > 0) ? 10 ^ int(log(low / 2) / log(10) - (low < 2 ? 1 : 0)) : "*" }' "$plots/place-$place.tsv")"
      printf 'set title "%s, all processors, %s: every tree, each tool (lower is faster)"\n' "$place" "$user_text"
      printf 'plot for [i=3:*] "%s" using i:xtic(strcol(1)."\\n".strcol(2)." dirs") title columnhead(i) lc rgb colour[(i - 3) %% 8 + 1]\n' \
        "$plots/place-$place.tsv"
    done
    if [ -s "$plots/fuse.tsv" ]; then
      local k
      k=$(awk -F'\t' '$2 == "voidnest" { print $3 * $4; exit }' "$plots/fuse.tsv")
      # The tools of the first tree, named once per peak: those that keep as
      # many calls in flight (find and bfs) share a label.
      awk -F'\t' 'NR == 1 { tree = $1 } $1 == tree {
          if ($3 in name) joined = name[$3] ", " $2; else joined = $2
          name[$3] = joined; if ($4 > top[$3]) top[$3] = $4 }
        END { for (peak in name) print name[peak] "\t" peak "\t" top[peak] }' "$plots/fuse.tsv" >"$plots/fuse-labels.tsv"
      # Room for the labels right of the highest peak.
      printf 'unset style\nset style data points\nset logscale x\nset xrange [1:%s]\nset yrange [*:*]\n' \
        "$(awk -F'\t' '$3 > top { top = $3 } END { x = 256; while (x < 4 * top) x *= 2; print x }' "$plots/fuse.tsv")"
      printf 'set key inside top right\n'
      printf 'set xtics (1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024)\nset xlabel "peak calls in flight on the FUSE file system, log scale"\n'
      printf 'set title "FUSE file system that waits %s in every call, all processors, %s: time against calls in flight"\n' \
        "$(sed -n 's/^fuse delay: //p' "$dir/about.txt" 2>/dev/null | grep . || echo '?')" "$user_text"
      printf 'plot '
      [ -z "$k" ] || printf '%s / x title "time x calls in flight = voidnest'"'"'s" dt 2 lc rgb "#999999", ' "$k"
      printf '"%s" using 2:3:1 with labels left offset char 1,0.4 notitle, ' "$plots/fuse-labels.tsv"
      awk -F'\t' '!seen[$1]++ { print $1 }' "$plots/fuse.tsv" | {
        n=0
        while IFS= read -r tree; do
          n=$((n + 1))
          printf '"%s" using (strcol(1) eq "%s" ? $3 : NaN):4 with points pt %d ps 1.6 lc rgb colour[%d] title "%s", ' \
            "$plots/fuse.tsv" "$tree" $((n * 2 + 5)) $((n * 2 - 1)) "$tree"
        done
      }
      printf '1/0 notitle\n'
    fi
    printf 'unset multiplot\n'
  } >"$script"
  if ! gnuplot "$script" 2>"$plots/gnuplot.err"; then
    cat "$plots/gnuplot.err" >&2
    rm -rf "$plots"
    printf 'run.sh: gnuplot could not draw %s\n' "$png" >&2
    return 1
  fi
  rm -rf "$plots"
  printf 'plot of the figures: %s\n' "$png"
}

runs=5
everyday=en_US.UTF-8
tiny=false
big=false
sort=false
as_whom=both
disk=false
two_cpus=false
only=""
strace_runs=true
tmpfs=true
btrfs=false
xfs=false
fuse=false
delay_us=1000
one_cpu=false
pty=false
quick=false
install=false
plot_only=""
also=()
declare -A sets_for=() tools_for=()
while [ $# -gt 0 ]; do
  case "$1" in
    --btrfs) btrfs=true ;;
    --xfs) xfs=true ;;
    --fuse) fuse=true ;;
    --one-cpu) one_cpu=true ;;
    --pty) pty=true ;;
    --quick-comparisons) quick=true ;;
    --install) install=true ;;
    --plot)
      [ $# -ge 2 ] || usage
      plot_only=$2
      shift
      ;;
    --delay-us)
      [ $# -ge 2 ] || usage
      delay_us=$2
      shift
      ;;
    --also)
      [ $# -ge 2 ] || usage
      [[ "$2" == [a-z]*=* ]] || usage
      also+=("$2")
      shift
      ;;
    --sets-for)
      [ $# -ge 2 ] || usage
      [[ "$2" =~ ^(tmpfs|disk|btrfs|xfs|fuse)=(all(\+(0,1|0|pty))*|pty)$ ]] || usage
      sets_for[${2%%=*}]=${2#*=}
      shift
      ;;
    --tools-for)
      [ $# -ge 2 ] || usage
      [[ "$2" =~ ^(tmpfs|disk|btrfs|xfs|fuse)=voidnest(\+[a-z][a-z0-9]*)*$ ]] || usage
      tools_for[${2%%=*}]=${2#*=}
      shift
      ;;
    --tiny) tiny=true ;;
    --big) big=true ;;
    --sort) sort=true ;;
    --disk) disk=true ;;
    --two-cpus) two_cpus=true ;;
    --no-strace) strace_runs=false ;;
    --no-tmpfs) tmpfs=false ;;
    --baseline)
      [ $# -ge 2 ] || usage
      also+=("baseline=$2")
      shift
      ;;
    --only)
      [ $# -ge 2 ] || usage
      only=$2
      shift
      ;;
    --runs)
      [ $# -ge 2 ] || usage
      runs=$2
      shift
      ;;
    --locale)
      [ $# -ge 2 ] || usage
      everyday=$2
      shift
      ;;
    --as)
      [ $# -ge 2 ] || usage
      as_whom=$2
      shift
      ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
  shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$delay_us" =~ ^[0-9]+$ ]] || usage
case "$as_whom" in
  root | user) whom=("$as_whom") ;;
  both) whom=(root user) ;;
  *) usage ;;
esac
if $tiny; then
  runs=1
  sort=true
  pty=true
fi
# Only the plot of an earlier run's figures.
if [ -n "$plot_only" ]; then
  command -v gnuplot >/dev/null 2>&1 || { printf 'run.sh: gnuplot is missing (Debian package gnuplot-nox)\n' >&2; exit 1; }
  plot_figures "$plot_only"
  exit
fi

# Loop devices and FUSE mounts are made in a private mount namespace, which
# takes them away with it however the script ends.
if { $btrfs || $xfs || $fuse; } && [ -z "${VOIDNEST_BENCH_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || { printf 'run.sh: --btrfs, --xfs and --fuse need root\n' >&2; exit 1; }
  exec env VOIDNEST_BENCH_NAMESPACE=1 unshare -m --propagation private -- bash "$0" "${original_args[@]}"
fi

cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/bench

say() { printf '%s\n' "$*"; }
die() {
  printf 'run.sh: %s\n' "$*" >&2
  exit 1
}

# --- tools -------------------------------------------------------------------
# command -> Debian package
declare -A needed=([cmake]=cmake [ninja]=ninja-build [g++]=g++ [bfs]=bfs [find]=findutils [strace]=strace
  [/usr/bin/time]=time [localedef]=locales [setpriv]=util-linux [gnuplot]=gnuplot-nox)
missing=()
for tool in "${!needed[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("${needed[$tool]}")
done
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
[ -e /usr/share/i18n/locales/en_US ] || missing+=(locales)
$pty && { command -v script >/dev/null 2>&1 || missing+=(bsdutils); }
$btrfs && { command -v mkfs.btrfs >/dev/null 2>&1 || missing+=(btrfs-progs); }
$xfs && { command -v mkfs.xfs >/dev/null 2>&1 || missing+=(xfsprogs); }
if $fuse; then
  command -v fusermount3 >/dev/null 2>&1 || missing+=(fuse3)
  pkg-config --exists fuse3 2>/dev/null || missing+=(libfuse3-dev pkg-config)
fi
if [ ${#missing[@]} -gt 0 ]; then
  declare -A named=()
  for package in "${missing[@]}"; do named[$package]=1; done
  missing=("${!named[@]}")
  $install || die "missing Debian packages: ${missing[*]}; install them (apt-get install ${missing[*]}) or run again with --install"
  say "installing: ${missing[*]}"
  [ "$(id -u)" = 0 ] || die "missing packages (${missing[*]}) and not root"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q "${missing[@]}" >/dev/null
fi

# --- build -------------------------------------------------------------------
say "building the release binary in build/bench"
mkdir -p "$build"
# A build tree that an older checkout configured for another generator is
# configured afresh: CMake refuses to change the generator of a tree.
for tree in "$build" "$build/one-thread"; do
  if [ -e "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
    rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
  fi
done
cmake --preset release -B "$build" -DVOIDNEST_BUILD_BENCH=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; die "configuration failed"; }
targets=(voidnest voidnest_bench_tool voidnest_sort_benchmark)
$fuse && targets+=(voidnest_latency_fs)
cmake --build "$build" --target "${targets[@]}" \
  >"$build/build.log" 2>&1 || { cat "$build/build.log"; die "build failed"; }
voidnest=$build/voidnest
tool=$build/voidnest_bench_tool
build_one=$build/one-thread
cmake --preset release -B "$build_one" -DVOIDNEST_MAX_THREADS=1 >"$build/configure-one.log" 2>&1 ||
  { cat "$build/configure-one.log"; die "configuration of the one-thread build failed"; }
cmake --build "$build_one" --target voidnest >"$build/build-one.log" 2>&1 ||
  { cat "$build/build-one.log"; die "one-thread build failed"; }
voidnest1=$build_one/voidnest

# --- locale ------------------------------------------------------------------
# The everyday trees run under en_US.UTF-8 unless told otherwise, and the sort
# benchmark needs it: generate it privately when missing.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  if [ ! -e "$build/locales/en_US.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$build/locales"
    localedef -i en_US -f UTF-8 "$build/locales/en_US.UTF-8" >/dev/null 2>&1 || true
  fi
  [ -e "$build/locales/en_US.UTF-8/LC_CTYPE" ] || die "cannot generate the locale en_US.UTF-8"
  export LOCPATH=$build/locales
fi
[ -z "$(LC_ALL=$everyday locale 2>&1 >/dev/null)" ] || die "the locale $everyday is not available"

# --- work place --------------------------------------------------------------
[ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] || die "/dev/shm is not a tmpfs"
work=$(mktemp -d /dev/shm/voidnest-bench.XXXXXX)
# The unprivileged user must reach the programs and build its trees here.
chmod 755 "$work"
cp "$voidnest" "$tool" "$work/"
cp "$voidnest1" "$work/voidnest1"
# The other builds timed beside, by name.
declare -A also_binary=()
also_names=()
for pair in "${also[@]}"; do
  also_name=${pair%%=*}
  cp "${pair#*=}" "$work/also-$also_name" || die "cannot copy ${pair#*=}"
  chmod 755 "$work/also-$also_name"
  also_binary[$also_name]=$work/also-$also_name
  also_names+=("$also_name")
done
voidnest=$work/voidnest
voidnest1=$work/voidnest1
tool=$work/voidnest_bench_tool
chmod 755 "$voidnest" "$voidnest1" "$tool"
if [ -n "${LOCPATH:-}" ]; then
  cp -r "$LOCPATH" "$work/locales"
  chmod -R a+rX "$work/locales"
  export LOCPATH=$work/locales
fi
unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
results=$build/results-$as_whom
rm -rf "$results"
mkdir -p "$results"
# Every median, one a line, for the plot (plot_figures) and other readers:
# tab-separated, the names of the columns first.
figures=$results/figures.tsv
printf 'place\tas\tprocessors\ttree\tdirs\tlocale\ttool\tseconds\tpeak_calls\tmark\n' >"$figures"
# The disk file system's place, when asked for.
disk_work=""
if $disk; then
  disk_work=$(mktemp -d /tmp/voidnest-bench.XXXXXX)
  chmod 755 "$disk_work"
  mkdir -p "$disk_work/user"
  chown 65534:65534 "$disk_work/user" 2>/dev/null || true
fi
# Loop-mounted images, each with a place for the unprivileged user.
mounted=()
fuse_pid=""
cleanup() {
  # Ended, the FUSE file system unmounts itself (see bench/latency_fs.cpp
  # on why not fusermount3 -u).
  if [ -n "$fuse_pid" ]; then
    kill -TERM "$fuse_pid" 2>/dev/null || true
    wait "$fuse_pid" 2>/dev/null || true
    ! mountpoint -q "$work/fuse-mnt" || fusermount3 -u "$work/fuse-mnt" 2>/dev/null || true
  fi
  for dir in "${mounted[@]}"; do umount "$dir" 2>/dev/null || true; done
  rm -rf "$work" ${disk_work:+"$disk_work"}
}
trap cleanup EXIT
for kind in btrfs xfs; do
  ${!kind} || continue
  truncate -s 8G "$work/$kind.img"
  if [ "$kind" = btrfs ]; then mkfs.btrfs -q -f "$work/$kind.img" >/dev/null; else mkfs.xfs -q -f "$work/$kind.img"; fi
  mkdir -p "$work/$kind"
  mount -o loop "$work/$kind.img" "$work/$kind" || die "cannot mount the $kind image"
  mounted+=("$work/$kind")
  chmod 755 "$work/$kind"
  mkdir -p "$work/$kind/user"
  chown 65534:65534 "$work/$kind/user"
done
# The FUSE file system mirrors fuse-src; trees are built there directly, and
# checked there, without its waits.
if $fuse; then
  cp "$build/voidnest_latency_fs" "$work/latency_fs"
  mkdir -p "$work/fuse-src/user" "$work/fuse-mnt"
  chown 65534:65534 "$work/fuse-src/user"
  "$work/latency_fs" --delay-us "$delay_us" --peak-file "$work/fuse-peak" "$work/fuse-src" "$work/fuse-mnt" \
    2>"$work/fuse.log" &
  fuse_pid=$!
  for ((wait = 0; wait < 100; ++wait)); do
    [ "$(stat -f -c %t "$work/fuse-mnt" 2>/dev/null)" = 65735546 ] && break
    sleep 0.1
  done
  [ "$(stat -f -c %t "$work/fuse-mnt" 2>/dev/null)" = 65735546 ] || { cat "$work/fuse.log"; die "the FUSE file system did not mount"; }
fi
# The peak of calls in flight on the FUSE file system since it was last asked.
fuse_peak() {
  rm -f "$work/fuse-peak"
  kill -USR1 "$fuse_pid"
  for ((wait = 0; wait < 200; ++wait)); do
    [ -e "$work/fuse-peak" ] && break
    sleep 0.01
  done
  awk '$1 == "requests" { print $2 }' "$work/fuse-peak" 2>/dev/null
}

say "trees are built on /dev/shm (tmpfs: no disk is involved)${disk_work:+ and under /tmp ($(stat -f -c %T /tmp), $(findmnt -n -o OPTIONS -T /tmp 2>/dev/null || echo '?'))}; timed runs print to /dev/null"
$btrfs && say "btrfs: a loop-mounted 8 GB image on /dev/shm ($(findmnt -n -o OPTIONS "$work/btrfs"))"
$xfs && say "xfs: a loop-mounted 8 GB image on /dev/shm ($(findmnt -n -o OPTIONS "$work/xfs"))"
$fuse && say "fuse: bench/latency_fs.cpp mirroring a tmpfs directory, ${delay_us} us in every call; rclone: $(command -v rclone >/dev/null && rclone version 2>/dev/null | head -1 || echo 'not installed')"
say "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), kernel $(uname -r)"
say "tools: $(find --version | head -1); $(bfs --version | head -1); voidnest at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
say "runs per tool and tree: $runs; date: $(date -u '+%Y-%m-%d %H:%M UTC')"
# The plot's title.
printf 'bench/run.sh at %s, %s: %s CPUs (%s), kernel %s; %s\n' \
  "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //; s/ *$//')" "$(uname -r)" \
  "$(if [ "$runs" = 1 ]; then echo 'one run each'; else echo "medians of $runs runs"; fi)" >"$results/about.txt"
$fuse && printf 'fuse delay: %s us\n' "$delay_us" >>"$results/about.txt"

# --- trees -------------------------------------------------------------------
# name | generator arguments | locale | extra voidnest options | description
trees=()
if $tiny; then
  trees+=("forest|fanout 4 3|$everyday||fan-out 4, depth 3, all empty")
  trees+=("full|flat 100 5|$everyday||100 directories with 5 files each")
  trees+=("mixed|fanout 4 3 3|$everyday||fan-out 4, depth 3, a file in every third leaf")
  $big && trees+=("big|fanout 5 4|C||fan-out 5, depth 4, all empty")
  trees+=("chain|chain 300 20|$everyday|-r 100000|one chain of 300 directories with 20-byte names")
  trees+=("chain|chain 300 20|C|-r 100000|one chain of 300 directories with 20-byte names")
  trees+=("wide|wide 10 30|$everyday||10 directories of 30 empty ones")
  trees+=("buckets|wide 16 16|$everyday||16 directories of 16 empty ones")
  trees+=("single|flat 300 0|$everyday||one directory of 300 empty ones")
  settle=0
else
  trees+=("forest|fanout 10 5|$everyday||fan-out 10, depth 5, all empty")
  trees+=("full|flat 20000 20|$everyday||20,000 directories with 20 files each")
  trees+=("mixed|fanout 10 5 3|$everyday||fan-out 10, depth 5, a file in every third leaf")
  $big && trees+=("big|fanout 10 6|C||fan-out 10, depth 6, all empty")
  trees+=("chain|chain 10000 20|$everyday|-r 100000|one chain of 10,000 directories with 20-byte names")
  trees+=("chain|chain 10000 20|C|-r 100000|one chain of 10,000 directories with 20-byte names")
  trees+=("wide|wide 100 1000|$everyday||100 directories of 1,000 empty ones")
  trees+=("buckets|wide 256 256|$everyday||256 directories of 256 empty ones (a hash-bucket cache)")
  trees+=("single|flat 100000 0|$everyday||one directory of 100,000 empty ones")
  # Lets the kernel finish freeing the last tree before the clock starts.
  settle=0.5
fi
# The trees on the FUSE file system, where every call waits.
fuse_trees=()
if $tiny; then
  fuse_trees+=("forest|fanout 4 3|$everyday||fan-out 4, depth 3, all empty")
  fuse_trees+=("mixed|fanout 4 3 3|$everyday||fan-out 4, depth 3, a file in every third leaf")
else
  fuse_trees+=("forest|fanout 10 4|$everyday||fan-out 10, depth 4, all empty")
  fuse_trees+=("mixed|fanout 10 4 3|$everyday||fan-out 10, depth 4, a file in every third leaf")
fi
# The trees of a place in a processor set: the small ones on FUSE, and on the
# disk on a terminal, where a sweep of the others takes half a minute a run.
trees_of() {
  if [ "$1" = fuse ] || { [ "$1" = disk ] && [ "$2" = pty ]; }; then
    place_trees=("${fuse_trees[@]}")
  else
    place_trees=("${trees[@]}")
  fi
}
tools=(voidnest voidnest1 find bfs "${also_names[@]}")
# Timed once only with --quick-comparisons.
comparisons=" voidnest1 find bfs rclone "
places=()
$tmpfs && places+=(tmpfs)
$disk && places+=(disk)
$btrfs && places+=(btrfs)
$xfs && places+=(xfs)
$fuse && places+=(fuse)
[ ${#places[@]} -gt 0 ] || die "--no-tmpfs needs another place"
cpu_sets=(all)
$two_cpus && cpu_sets+=(0,1)
$one_cpu && cpu_sets+=(0)
$pty && cpu_sets+=(pty)

failures=0
tree_dir=$work/tree
out=$work/voidnest.out
mkdir -p "$work/user"
chown 65534:65534 "$work/user" 2>/dev/null || true

# Builds a fresh tree (at build_dir, which the tools see as tree_dir); sets
# dirs and remain.
make_tree() {
  rm -rf "$build_dir"
  local counts kind
  # shellcheck disable=SC2086  # the generator arguments are words
  set -- $gen_args
  kind=$1
  shift
  counts=$("${as_user[@]}" "$tool" "$kind" "$build_dir" "$@") || die "cannot build the tree $name"
  dirs=${counts#dirs=}
  dirs=${dirs%% *}
  remain=${counts#*remain=}
  remain=${remain%% *}
  path_bytes=${counts##*path-bytes=}
  # On the FUSE file system, also until what the kernel keeps of the last
  # tree (one second) is forgotten.
  case "$place" in
    fuse) sleep 1.2 ;;
    tmpfs) sleep "$settle" ;;
    *)
      sync -f "$build_dir"
      sleep "$settle"
      ;;
  esac
}

# The command line of one tool on the tree.
command_of() {
  case "$1" in
    # shellcheck disable=SC2206
    voidnest) cmd=("${confine[@]}" "${as_user[@]}" "$voidnest" $vn_options "$tree_dir") ;;
    voidnest1) cmd=("${confine[@]}" "${as_user[@]}" "$voidnest1" $vn_options "$tree_dir") ;;
    find) cmd=("${confine[@]}" "${as_user[@]}" find "$tree_dir" -mindepth 1 -depth -type d -empty -print -delete) ;;
    bfs) cmd=("${confine[@]}" "${as_user[@]}" bfs "$tree_dir" -mindepth 1 -type d -empty -print -delete) ;;
    rclone) cmd=("${confine[@]}" "${as_user[@]}" rclone rmdirs --leave-root "$tree_dir") ;;
    # shellcheck disable=SC2206
    *) cmd=("${confine[@]}" "${as_user[@]}" "${also_binary[$1]}" $vn_options "$tree_dir") ;;
  esac
  # On a pseudo-terminal: script gives the command one and copies what it
  # writes to its own standard output.
  if [ "$cpus" = pty ]; then cmd=(script -qfec "$(printf '%q ' "${cmd[@]}")" /dev/null); fi
}

# Whether tool $1 is a build of voidnest, whose output is checked.
is_voidnest() { [[ "$1" == voidnest* ]] || [ -n "${also_binary[$1]:-}" ]; }

# Checks what a run of tool $1 with exit status $2 left, and voidnest's
# output unless $3 is "no-output"; complains and counts.
check_run() {
  local who=$1 status=$2 problem=""
  local left empty
  left=$(find "$build_dir" -mindepth 1 -type d | wc -l)
  empty=$(find "$build_dir" -mindepth 1 -type d -empty | wc -l)
  [ "$status" = 0 ] || problem+=" exit status $status;"
  [ "$left" = "$remain" ] || problem+=" $left directories left, $remain expected;"
  [ "$empty" = 0 ] || problem+=" $empty empty directories left;"
  if is_voidnest "$who" && [ "${3:-}" != no-output ]; then
    local removed=$((dirs - remain)) summary
    # A terminal ends its lines in CR LF.
    summary=$(tail -n 4 "$out" | tr -d '\r' | tr '\n' '|')
    [[ "$summary" == *"All directories: $dirs|Empty directories: $removed|Removed directories: $removed|" ]] ||
      problem+=" summary: $summary;"
    [ "$(tr -d '\r' <"$out" | grep -c ' \.\.\. OK$')" = "$removed" ] || problem+=" not $removed progress lines;"
  fi
  if [ -n "$problem" ]; then
    say "  $who on $name:$problem"
    if is_voidnest "$who"; then
      failures=$((failures + 1))
      cp "$out" "$results/$name.voidnest.out" 2>/dev/null || true
    else
      incomplete[$who]=1
    fi
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else printf "-" }'; }
per_dir() { if [ -z "$1" ]; then printf -- -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi; }
megabytes() { if [ -z "$1" ]; then printf -- -; else awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; fi; }

table=()
# Medians (and peak memory) of the comparisons with --quick-comparisons, by
# place, user, tree and tool.
declare -A kept_med=() kept_rss=()
for place in "${places[@]}"; do
case "$place" in
  tmpfs) place_dir=$work build_place=$work ;;
  disk) place_dir=$disk_work build_place=$disk_work ;;
  btrfs | xfs) place_dir=$work/$place build_place=$work/$place ;;
  fuse) place_dir=$work/fuse-mnt build_place=$work/fuse-src ;;
esac
place_tools=("${tools[@]}")
if [ "$place" = fuse ]; then
  command -v rclone >/dev/null 2>&1 && place_tools+=(rclone)
fi
if [ -n "${tools_for[$place]:-}" ]; then IFS='+' read -r -a place_tools <<<"${tools_for[$place]}"; fi
place_sets=("${cpu_sets[@]}")
if [ -n "${sets_for[$place]:-}" ]; then IFS='+' read -r -a place_sets <<<"${sets_for[$place]}"; fi
for cpus in "${place_sets[@]}"; do
case "$cpus" in
  all | pty) confine=() ;;
  *) confine=(taskset -c "$cpus") ;;
esac
trees_of "$place" "$cpus"
for who_runs in "${whom[@]}"; do
for entry in "${place_trees[@]}"; do
  IFS='|' read -r name gen_args tree_locale vn_options description <<<"$entry"
  [ -z "$only" ] || [[ ",$only," == *",$name,"* ]] || continue
  if [ "$who_runs" = root ]; then
    as_user=()
    tree_dir=$place_dir/tree
    build_dir=$build_place/tree
  else
    as_user=("${unprivileged[@]}")
    tree_dir=$place_dir/user/tree
    build_dir=$build_place/user/tree
  fi
  export LC_ALL=$tree_locale
  declare -A times=() calls=() rss=() incomplete=() peaks=()
  key="$place|$who_runs|$name|$gen_args|$tree_locale"
  # The tools timed here: with --quick-comparisons, the comparisons only in
  # the first processor set that has the tree, but bfs on a terminal, which
  # costs it too.
  run_tools=()
  for who in "${place_tools[@]}"; do
    if $quick && [[ "$comparisons" == *" $who "* ]] && [ -n "${kept_med["$key|$who"]:-}" ] &&
      ! { [ "$cpus" = pty ] && [ "$who" = bfs ]; }; then continue; fi
    run_tools+=("$who")
  done
  say ""
  say "== $name as $who_runs on $place, processors $cpus: $description; LC_ALL=$LC_ALL${vn_options:+; voidnest $vn_options}"

  # Timed runs: each round starts with the next tool, so none is always first.
  for ((run = 0; run < runs; ++run)); do
    for ((k = 0; k < ${#run_tools[@]}; ++k)); do
      who=${run_tools[(run + k) % ${#run_tools[@]}]}
      make_tree
      command_of "$who"
      [ "$place" != fuse ] || fuse_peak >/dev/null
      read -r seconds status < <("$tool" time /dev/null "${cmd[@]}") || die "cannot time $who"
      if [ "$place" = fuse ]; then
        peak=$(fuse_peak)
        [ "${peak:-0}" -le "${peaks[$who]:-0}" ] || peaks[$who]=$peak
      fi
      times[$who]+="$seconds "
      check_run "$who" "$status" no-output
    done
  done

  # One run of each under strace, one under /usr/bin/time.
  for who in "${run_tools[@]}"; do
    $quick && [[ "$comparisons" == *" $who "* ]] && continue
    make_tree
    command_of "$who"
    if is_voidnest "$who"; then target=$out; else target=/dev/null; fi
    if $strace_runs; then
    set +e
    strace -c -f -o "$results/$name.$who.strace" "${cmd[@]}" >"$target" 2>/dev/null
    status=$?
    set -e
    check_run "$who" "$status"
    calls[$who]=$(awk '$NF == "total" { print $4 }' "$results/$name.$who.strace")
    fi

    make_tree
    set +e
    /usr/bin/time -v -o "$results/$name.$who.time" "${cmd[@]}" >"$target" 2>/dev/null
    status=$?
    set -e
    check_run "$who" "$status"
    rss[$who]=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$results/$name.$who.time")
  done
  rm -rf "$build_dir"

  declare -A med=([voidnest1]=0 [find]=0 [bfs]=0)
  for who in "${place_tools[@]}"; do
    if [ -n "${times[$who]:-}" ]; then
      med[$who]=$(printf '%s\n' ${times[$who]} | median)
      if [ -z "${kept_med["$key|$who"]:-}" ]; then
        kept_med["$key|$who"]=${med[$who]}
        kept_rss["$key|$who"]=${rss[$who]:-}
      fi
    else
      # Timed in the first processor set only.
      med[$who]=${kept_med["$key|$who"]:-0}
      rss[$who]=${kept_rss["$key|$who"]:-}
      times[$who]="(from processors ${place_sets[0]})"
      incomplete[$who]="*"
    fi
  done
  mark() {
    case "${incomplete[$1]:-}" in
      "") ;;
      "*") printf '*' ;;
      *) printf ' (INCOMPLETE)' ;;
    esac
    true
  }
  more=""
  for who in "${place_tools[@]}"; do
    case "$who" in voidnest | voidnest1 | find | bfs) continue ;; esac
    more+="$who $(printf '%.3f' "${med[$who]}")$(mark "$who") ($(ratio "${med[$who]}" "${med[bfs]}") of bfs)   "
  done
  peak_text=""
  if [ "$place" = fuse ]; then
    for who in "${place_tools[@]}"; do
      [ -z "${peaks[$who]:-}" ] || peak_text+="$who ${peaks[$who]}  "
    done
  fi
  say "   directories in the tree: $dirs, of which a sweep keeps $remain; their paths are $(per_dir "$path_bytes" "$dirs") bytes long on average"
  say "   median wall time (s):   voidnest $(printf '%.3f' "${med[voidnest]}")$(mark voidnest)   voidnest1 $(printf '%.3f' "${med[voidnest1]}")$(mark voidnest1)   find $(printf '%.3f' "${med[find]}")$(mark find)   bfs $(printf '%.3f' "${med[bfs]}")$(mark bfs)"
  [ -z "$more" ] || say "   also (s):               $more"
  say "   all runs (s):           $(for who in "${place_tools[@]}"; do printf '%s %s  ' "$who" "${times[$who]}"; done)"
  [ -z "$peak_text" ] || say "   peak calls in flight on the FUSE file system: $peak_text"
  say "   voidnest/find $(ratio "${med[voidnest]}" "${med[find]}")   voidnest/bfs $(ratio "${med[voidnest]}" "${med[bfs]}")   voidnest1/bfs $(ratio "${med[voidnest1]}" "${med[bfs]}")   voidnest/voidnest1 $(ratio "${med[voidnest]}" "${med[voidnest1]}")"
  say "   system calls per directory: voidnest $(per_dir "${calls[voidnest]:-}" "$dirs")   find $(per_dir "${calls[find]:-}" "$dirs")   bfs $(per_dir "${calls[bfs]:-}" "$dirs")"
  $strace_runs && say "   voidnest's calls per directory: $(awk -v d="$dirs" '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 / d >= 0.05 { printf "%s %.2f  ", $NF, $4 / d }' "$results/$name.voidnest.strace")"
  say "   peak resident memory (MB): voidnest $(megabytes "${rss[voidnest]:-}")   find $(megabytes "${rss[find]:-}")   bfs $(megabytes "${rss[bfs]:-}")"
  for who in "${place_tools[@]}"; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$place" "$who_runs" "$cpus" "$name" "$dirs" "$LC_ALL" "$who" \
      "$(printf '%.3f' "${med[$who]}")" "${peaks[$who]:--}" "$(marked=$(mark "$who" | tr -d ' ()'); printf '%s' "${marked:--}")" \
      >>"$figures"
  done
  table+=("| $name | $who_runs | $place | $cpus | $dirs | $LC_ALL | $(printf '%.3f' "${med[voidnest]}") | $(printf '%.3f' "${med[voidnest1]}")$(mark voidnest1) | $(printf '%.3f' "${med[find]}")$(mark find) | $(printf '%.3f' "${med[bfs]}")$(mark bfs) | $(ratio "${med[voidnest]}" "${med[find]}") | $(ratio "${med[voidnest]}" "${med[bfs]}") | $(ratio "${med[voidnest1]}" "${med[bfs]}") | $(per_dir "${calls[voidnest]:-}" "$dirs") / $(per_dir "${calls[find]:-}" "$dirs") / $(per_dir "${calls[bfs]:-}" "$dirs") | $(megabytes "${rss[voidnest]:-}") / $(megabytes "${rss[find]:-}") / $(megabytes "${rss[bfs]:-}") | ${more:-} ${peak_text:+peak calls: $peak_text}|")
  unset times calls rss incomplete med peaks
done
done
done
done
unset LC_ALL

say ""
say "| tree | as | on | processors | dirs | locale | voidnest s | voidnest1 s | find s | bfs s | voidnest/find | voidnest/bfs | voidnest1/bfs | calls/dir voidnest / find / bfs | peak RSS MB voidnest / find / bfs | others s (of bfs) |"
say "| --- | --- | --- | --- | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
printf '%s\n' "${table[@]}"

if $sort; then
  say ""
  if $tiny; then paths=2000; else paths=1000000; fi
  say "== sort benchmark: $paths paths"
  "$build/voidnest_sort_benchmark" --paths=$paths >"$results/sort.txt" 2>&1 ||
    { failures=$((failures + 1)); }
  grep -v '^sort of' "$results/sort.txt" | sed 's/^/   /'
  grep '^sort of' "$results/sort.txt" || { say "   the sort benchmark printed no summary"; failures=$((failures + 1)); }
fi

say ""
plot_figures "$results" || failures=$((failures + 1))
say "raw strace and time output: $results"
if [ "$failures" -gt 0 ]; then
  say "FAILED: $failures voidnest runs went wrong"
  exit 1
fi
