#!/usr/bin/env bash
# The Dask batch tool (python3 -m vorlane.batch) against `iif compress -r` on
# one machine: wall times side by side, scaling with the number of workers,
# and the processes' peak memory on trees of a great many files.
#
#   bench/batch.sh speed   IIF_TOOL CORPUS_DIR [-r RUNS] [-d FOLDER] [-n ICONS]
#   bench/batch.sh scaling IIF_TOOL CORPUS_DIR [-r RUNS] [-d FOLDER] [-n ICONS] [-w "1 2 4 8"]
#   bench/batch.sh memory  IIF_TOOL COUNT... [-d FOLDER] [-p PER_FOLDER]
#
# IIF_TOOL is build/cli/iif; the vorlane package is taken from the build
# folder beside it (build/python) unless PYTHONPATH says where. CORPUS_DIR is
# the folder of bench/make-corpus.sh.
#
# speed: for the icon tree (ICONS bitmaps of 48 x 48 made by
#   bench/make-icons.py from the corpus, default 20000) and for the corpus,
#   RUNS rounds (default 5) of `iif compress -r TREE` and
#   `python3 -m vorlane.batch TREE OUT` in turn, each writing outputs that do
#   not exist yet (the last round's are removed and the disk synced first).
#   Times are the whole processes', the interpreter's start included. The
#   batch tool's fixed cost (start, imports, its cluster started and closed)
#   is timed on a tree of one 1 x 1 bitmap and shown beside. The icons are
#   converted a second time with DST_DIR = SRC_DIR, so that the batch tool's
#   outputs go beside the inputs into the folders that exist, as the iif
#   tool's do, rather than into a new tree.
# scaling: the icon tree with --workers N for each N, and `iif compress -r
#   -j N` beside it; the batch tool's outputs go beside the inputs (DST_DIR =
#   SRC_DIR), where the iif tool's go, so that both write into the same
#   folders. "Client busy" is the processor time of the batch tool's own
#   process (its walk of the tree, and the scheduler, which runs in it) over
#   its wall time.
# memory: COUNT 1 x 1 bitmaps (hard links to one file, PER_FOLDER to a
#   folder, default 1000) in FOLDER, which should be a tmpfs (default
#   /dev/shm); the peak resident memory of the batch tool's process and of
#   its largest worker, and of `iif compress -r` on the same tree.
#
# FOLDER is where the trees and outputs go (default: $TMPDIR or /tmp for
# speed and scaling, which should be a disk, since a tmpfs makes syncing
# free); everything made there is removed at the end. The machine's cores,
# processor, memory and load (before and after each measurement) are printed
# with the figures.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
mode=$1 tool=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
python=${PYTHON:-/usr/bin/python3}
[ -x "$tool" ] || { echo "batch.sh: $tool is not a program" >&2; exit 2; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
export PYTHONPATH=${PYTHONPATH:-$(dirname "$(dirname "$tool")")/python}
"$python" -c "import vorlane.batch, distributed, psutil" 2>/dev/null ||
  { echo "batch.sh: $python cannot import vorlane (PYTHONPATH=$PYTHONPATH), distributed or psutil" >&2; exit 1; }

exec "$python" - "$mode" "$tool" "$here" "$@" <<'EOF'
import argparse, os, shutil, statistics, subprocess, sys, tempfile, threading, time

import psutil

mode, tool, here, rest = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
parser = argparse.ArgumentParser(prog=f"bench/batch.sh {mode}")
if mode in ("speed", "scaling"):
    parser.add_argument("corpus")
    parser.add_argument("-r", type=int, default=5, dest="runs")
    parser.add_argument("-n", type=int, default=20000, dest="icons")
    parser.add_argument("-w", default="1 2 4 8", dest="workers")
elif mode == "memory":
    parser.add_argument("counts", nargs="+", type=int)
    parser.add_argument("-p", type=int, default=1000, dest="per_folder")
else:
    sys.exit(f"batch.sh: speed, scaling or memory, not {mode}")
parser.add_argument("-d", dest="folder")
arguments = parser.parse_args(rest)
python = sys.executable
batch = [python, "-m", "vorlane.batch"]


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 "unknown")
    memory = psutil.virtual_memory().total / 2**30
    print(f"machine: {os.cpu_count()} cores ({model}), {memory:.0f} GiB of memory")


def filesystem(path):
    """The type of the file system path is on, and its device."""
    mounts = [p for p in psutil.disk_partitions(all=True) if os.path.realpath(path).startswith(p.mountpoint)]
    mount = max(mounts, key=lambda p: len(p.mountpoint))
    return f"{mount.fstype} on {mount.device}"


def load():
    return "%.1f" % os.getloadavg()[0]


def remove_outputs(tree):
    for folder, _, names in os.walk(tree):
        for name in names:
            if name.endswith("_Compressed.iif"):
                os.unlink(os.path.join(folder, name))


def timed(argv, own_cpu=None):
    """The wall time of a process; with own_cpu (a list), the processor time
    of that process alone, not of its children, is appended to it."""
    start = time.perf_counter()
    run = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    process, cpu = psutil.Process(run.pid), 0.0
    while run.poll() is None:
        try:
            times = process.cpu_times()
            cpu = times.user + times.system
        except psutil.Error:
            pass
        time.sleep(0.02)
    seconds = time.perf_counter() - start
    errors = run.stderr.read()
    if run.returncode != 0:
        sys.exit(f"batch.sh: {' '.join(argv)} failed: {errors}")
    if own_cpu is not None:
        own_cpu.append(cpu)
    return seconds


def round_of(tree, out, cli_options=(), batch_options=(), beside=False, client_cpu=None):
    """One run of each tool on tree, each into outputs that do not exist:
    the batch tool's into the folder out, or beside the inputs as the iif
    tool writes them."""
    remove_outputs(tree)
    os.sync()
    cli = timed([tool, "compress", "-r", "-q", *cli_options, tree])
    remove_outputs(tree)
    shutil.rmtree(out, ignore_errors=True)
    os.sync()
    tool_seconds = timed([*batch, tree, tree if beside else out, *batch_options], client_cpu)
    remove_outputs(tree)
    shutil.rmtree(out, ignore_errors=True)
    return cli, tool_seconds


def tree_facts(tree):
    files = size = 0
    for folder, _, names in os.walk(tree):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, name))
    return files, size


work = tempfile.mkdtemp(prefix="batch-bench.", dir=arguments.folder or (None if mode != "memory" else "/dev/shm"))
try:
    machine()
    if mode in ("speed", "scaling"):
        icons = os.path.join(work, "icons")
        subprocess.run([python, os.path.join(here, "make-icons.py"), arguments.corpus, icons,
                        "--count", str(arguments.icons)], check=True)
        corpus = os.path.join(work, "corpus")
        shutil.copytree(arguments.corpus, corpus, ignore=shutil.ignore_patterns("*.csv", "*.txt"))
        one = os.path.join(work, "one")
        os.makedirs(one)
        subprocess.run([python, "-c", "import sys, numpy; from PIL import Image; "
                        "Image.fromarray(numpy.zeros((1, 1, 3), numpy.uint8)).save(sys.argv[1])",
                        os.path.join(one, "dot.bmp")], check=True)
        out = os.path.join(work, "out")
        print(f"folder: {work} ({filesystem(work)}), {arguments.runs} runs, medians")

    if mode == "speed":
        print()
        print("| tree | files | MB | `iif compress -r` | `vorlane.batch` | ratio | batch's fixed cost | "
              "ratio without it | load |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, tree, beside in (("icons 48 x 48", icons, False), ("icons, DST = SRC", icons, True),
                                   ("benchmark corpus", corpus, False)):
            files, size = tree_facts(tree)
            before = load()
            times = [round_of(tree, out, beside=beside) for _ in range(arguments.runs)]
            fixed = statistics.median(round_of(one, out)[1] for _ in range(arguments.runs))
            cli = statistics.median(t[0] for t in times)
            tool_seconds = statistics.median(t[1] for t in times)
            print(f"| {name} | {files} | {size / 1e6:.0f} | {cli:.2f} s | {tool_seconds:.2f} s | "
                  f"{tool_seconds / cli:.2f} | {fixed:.2f} s | {(tool_seconds - fixed) / cli:.2f} | "
                  f"{before} → {load()} |", flush=True)

    if mode == "scaling":
        files, size = tree_facts(icons)
        print()
        print(f"icons: {files} files, {size / 1e6:.0f} MB")
        print()
        print("| workers | `iif compress -r -j N` | files/s | `vorlane.batch --workers N` | files/s | "
              "batch's fixed cost | files/s without it | batch's client busy | load |")
        print("|---|---|---|---|---|---|---|---|---|")
        for workers in map(int, arguments.workers.split()):
            before = load()
            client_cpu = []
            times = [round_of(icons, out, ["-j", str(workers)], ["--workers", str(workers)], beside=True,
                              client_cpu=client_cpu) for _ in range(arguments.runs)]
            fixed = statistics.median(round_of(one, out, (), ["--workers", str(workers)])[1]
                                      for _ in range(arguments.runs))
            cli = statistics.median(t[0] for t in times)
            tool_seconds = statistics.median(t[1] for t in times)
            busy = statistics.median(cpu / t[1] for cpu, t in zip(client_cpu, times))
            print(f"| {workers} | {cli:.2f} s | {files / cli:.0f} | {tool_seconds:.2f} s | {files / tool_seconds:.0f} | "
                  f"{fixed:.2f} s | {files / (tool_seconds - fixed):.0f} | {100 * busy:.0f}% | {before} → {load()} |",
                  flush=True)

    if mode == "memory":
        print(f"folder: {work} ({filesystem(work)})")
        print()
        print(f"{arguments.per_folder} files a folder")
        print()
        print("| files | `iif compress -r`: time, peak RSS | `vorlane.batch`: time | client's peak RSS | "
              "largest worker's peak RSS | load |")
        print("|---|---|---|---|---|---|")
        for count in arguments.counts:
            tree = os.path.join(work, "tree")
            os.makedirs(tree)
            dot = os.path.join(work, "dot.bmp")
            subprocess.run([python, "-c", "import sys, numpy; from PIL import Image; "
                            "Image.fromarray(numpy.zeros((1, 1, 3), numpy.uint8)).save(sys.argv[1])", dot],
                           check=True)
            for number in range(count):
                folder = os.path.join(tree, f"{number // arguments.per_folder:04d}")
                if number % arguments.per_folder == 0:
                    os.mkdir(folder)
                os.link(dot, os.path.join(folder, f"{number:07d}.bmp"))
            before = load()
            start = time.perf_counter()
            pid = os.posix_spawn(tool, [tool, "compress", "-r", "-q", tree], os.environ)
            _, status, usage = os.wait4(pid, 0)
            cli = time.perf_counter() - start
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit("batch.sh: iif compress -r failed")
            cli_rss = usage.ru_maxrss / 1024
            remove_outputs(tree)

            # The peaks (VmHWM) of the tool and of each of its processes,
            # read until each ends.
            out = os.path.join(work, "out")
            run = subprocess.Popen([*batch, tree, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            peaks = {}
            client = psutil.Process(run.pid)
            start = time.perf_counter()
            while run.poll() is None:
                for process in [client] + client.children(recursive=True):
                    try:
                        with open(f"/proc/{process.pid}/status") as status_file:
                            for line in status_file:
                                if line.startswith("VmHWM:"):
                                    peaks[process.pid] = max(peaks.get(process.pid, 0), int(line.split()[1]))
                    except OSError:
                        pass
                time.sleep(0.2)
            seconds = time.perf_counter() - start
            output, errors = run.communicate()
            if run.returncode != 0:
                sys.exit(f"batch.sh: the batch tool failed: {output}{errors}")
            client_rss = peaks.pop(run.pid, 0) / 1024
            worker_rss = max(peaks.values(), default=0) / 1024
            print(f"| {count} | {cli:.1f} s, {cli_rss:.0f} MiB | {seconds:.1f} s | {client_rss:.0f} MiB | "
                  f"{worker_rss:.0f} MiB | {before} → {load()} |", flush=True)
            shutil.rmtree(out)
            shutil.rmtree(tree)
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF
