#!/usr/bin/env bash
# Whole conversions with the iif tool against cp of the larger file, side by
# side: wall, user and system time of each process, medians of many runs.
#
#   bench/process.sh IIF_TOOL BITMAP... [-- OPTIONS...]
#
#   -r N       runs of each command (default 21)
#   -d FOLDER  where the files are written (default: a new folder in
#              $TMPDIR or /tmp; give one on the disk that matters, since a
#              tmpfs makes syncing free)
#
# For each bitmap the IIF file is made once; then, run after run in turn,
# `cp` of the bitmap (the larger file), `iif compress` of it and `iif
# decompress` of the IIF file, each to an output that does not exist yet.
# Since the iif tool syncs a file to disk before it puts it in place, and cp
# does not, a copy synced the same way (`dd conv=fsync`) is timed beside them.
# Times come from the kernel's accounting of each child process (wait4), so
# the start of this script's Python is not in them. A markdown table is
# printed, with the ratio of each command's median wall time to cp's and to
# the synced copy's.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 IIF_TOOL BITMAP... [-- -r RUNS -d FOLDER]" >&2; exit 2; }
tool=$1; shift
bitmaps=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do bitmaps+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
runs=21
folder=
while [ $# -gt 0 ]; do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -d) folder=$2; shift 2 ;;
    *) echo "process: unknown option $1" >&2; exit 2 ;;
  esac
done
command -v python3 >/dev/null || { echo "process: python3 is missing" >&2; exit 1; }
if [ -z "$folder" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$folder"
  work=$(mktemp -d "$folder/process.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

python3 - "$tool" "$runs" "$work" "${bitmaps[@]}" <<'EOF'
import os, statistics, subprocess, sys, time

tool, runs, work, bitmaps = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

def run(argv, out):
    """Wall, user and system milliseconds of one process writing `out`."""
    if os.path.exists(out):
        os.unlink(out)
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("process: %s failed" % " ".join(argv))
    return wall, usage.ru_utime * 1e3, usage.ru_stime * 1e3

print("| image | MB | command | wall ms | user ms | sys ms | wall / cp | wall / synced copy |")
print("|---|--:|---|--:|--:|--:|--:|--:|")
for bmp in bitmaps:
    name = os.path.basename(bmp)
    iif = os.path.join(work, "in.iif")
    if os.path.exists(iif):
        os.unlink(iif)
    subprocess.run([tool, "compress", bmp, "-o", iif], check=True)
    larger = bmp if os.path.getsize(bmp) >= os.path.getsize(iif) else iif
    commands = {
        "cp": (["cp", larger, os.path.join(work, "copy")], os.path.join(work, "copy")),
        "synced copy": (["dd", "if=" + larger, "of=" + os.path.join(work, "synced"), "bs=4M", "conv=fsync",
                         "status=none"], os.path.join(work, "synced")),
        "iif compress": ([tool, "compress", bmp, "-o", os.path.join(work, "out.iif")], os.path.join(work, "out.iif")),
        "iif decompress": ([tool, "decompress", iif, "-o", os.path.join(work, "out.bmp")],
                           os.path.join(work, "out.bmp")),
    }
    times = {label: [] for label in commands}
    for label, (argv, out) in commands.items():  # once each to warm the page cache
        run(argv, out)
    for _ in range(runs):
        for label, (argv, out) in commands.items():
            times[label].append(run(argv, out))
    copy = statistics.median(t[0] for t in times["cp"])
    synced = statistics.median(t[0] for t in times["synced copy"])
    for label, samples in times.items():
        wall, user, system = (statistics.median(t[i] for t in samples) for i in range(3))
        print("| %s | %.1f | %s | %.1f | %.1f | %.1f | %.2f | %.2f |" %
              (name, os.path.getsize(larger) / 1e6, label, wall, user, system, wall / copy, wall / synced))
    for label, (argv, out) in commands.items():
        if os.path.exists(out):
            os.unlink(out)
EOF
