"""Compresses every bitmap under a folder into IIF files, as Dask tasks.

    python3 -m vorlane.batch SRC_DIR DST_DIR [--scheduler ADDRESS] [--force]
                             [--threads N] [--drop-alpha]

Each NAME.bmp (any case of .bmp) under SRC_DIR becomes NAME.iif under DST_DIR
at the same relative path; folders are made as needed. One task per file, run
by the workers of a dask.distributed cluster: the one at ADDRESS, or without
--scheduler a cluster of two worker processes started on this machine for the
run. The workers read and write the files themselves, so with a scheduler
elsewhere SRC_DIR and DST_DIR must name the same folders on every worker (a
shared file system), and vorlane must be installed there.

The files are the user's, as with the iif tool: an existing output is refused
unless --force, and an output appears complete or not at all. A progress bar
goes to stderr when it is a terminal; a summary goes to stdout at the end.
Exit status: 0 when every bitmap was converted, 1 when some were not, 2 on a
usage error.
"""

import argparse
import os
import sys
import time
from typing import List, NamedTuple, Optional, Tuple

import vorlane

_PROGRAM = "python3 -m vorlane.batch"
_WORKERS = 2  # of the cluster started here


class Job(NamedTuple):
    name: str  # the bitmap's path relative to SRC_DIR, as the summary names it
    source: str
    target: str


class Outcome(NamedTuple):
    name: str
    ok: bool
    input_size: int = 0
    output_size: int = 0
    reason: str = ""


def find_bitmaps(source_dir: str, target_dir: str) -> Tuple[List[Job], List[Outcome]]:
    """The conversions to run, in a stable order, and the bitmaps refused
    before any runs: two bitmaps whose names differ only in the case of .bmp
    would be written to the same file."""
    jobs, refused = [], []
    claimed = {}
    for folder, subfolders, files in os.walk(source_dir):
        subfolders.sort()
        for file in sorted(files):
            stem, extension = os.path.splitext(file)
            if extension.lower() != ".bmp":
                continue
            source = os.path.join(folder, file)
            name = os.path.relpath(source, source_dir)
            target = os.path.join(target_dir, os.path.dirname(name), stem + ".iif")
            if target in claimed:
                refused.append(Outcome(name, False, reason=f"{target} is also the output of {claimed[target]}"))
                continue
            claimed[target] = name
            jobs.append(Job(name, source, target))
    return jobs, refused


def convert(job: Job, force: bool, threads: int, drop_alpha: bool) -> Outcome:
    """One bitmap, on a worker. Never raises for a file that cannot be
    converted: the reason comes back in the outcome."""
    try:
        os.makedirs(os.path.dirname(job.target), exist_ok=True)
        sizes = vorlane.compress_file(job.source, job.target, force=force, threads=threads, drop_alpha=drop_alpha)
    except vorlane.Error as error:
        remedies = {
            vorlane.ErrorCode.OUTPUT_EXISTS: "use --force to replace it",
            vorlane.ErrorCode.TRANSPARENCY: "use --drop-alpha to convert without it",
        }
        remedy = remedies.get(error.code)
        return Outcome(job.name, False, reason=f"{error.message}; {remedy}" if remedy else error.message)
    except OSError as error:
        return Outcome(job.name, False, reason=f"{os.path.dirname(job.target)}: {error.strerror or error}")
    return Outcome(job.name, True, sizes.input, sizes.output)


class Progress:
    """A bar on stderr, drawn only when stderr is a terminal."""

    def __init__(self, total: int, stream=None):
        self._total = total
        self._stream = stream = stream or sys.stderr
        self._shown = stream.isatty() and total > 0
        self._last = 0.0
        self._done = 0
        self._failed = 0

    def advance(self, ok: bool):
        self._done += 1
        self._failed += not ok
        now = time.monotonic()
        if self._shown and (now - self._last >= 0.1 or self._done == self._total):
            self._last = now
            width = 30
            filled = width * self._done // self._total
            failed = f", {self._failed} failed" if self._failed else ""
            self._stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self._done}/{self._total} files{failed}")
            self._stream.flush()

    def close(self):
        if self._shown:
            self._stream.write("\n")
            self._stream.flush()


def run(jobs: List[Job], client, force: bool, threads: int, drop_alpha: bool) -> List[Outcome]:
    from distributed import as_completed

    futures = client.map(convert, jobs, force=force, threads=threads, drop_alpha=drop_alpha, pure=False)
    job_of = {future.key: job for future, job in zip(futures, jobs)}
    progress = Progress(len(futures))
    outcomes = []
    try:
        for future in as_completed(futures):
            if future.status == "finished":
                outcome = future.result()
            else:  # the task itself failed: a worker died, say
                job = job_of[future.key]
                outcome = Outcome(job.name, False, reason=f"{job.source}: {future.exception()!r}")
            outcomes.append(outcome)
            progress.advance(outcome.ok)
            future.release()
    finally:
        progress.close()
    return outcomes


def summary(outcomes: List[Outcome], stream=None):
    stream = stream or sys.stdout
    converted = [o for o in outcomes if o.ok]
    failed = sorted((o for o in outcomes if not o.ok), key=lambda o: o.name)
    bytes_in = sum(o.input_size for o in converted)
    bytes_out = sum(o.output_size for o in converted)
    ratio = f" ({100.0 * bytes_out / bytes_in:.1f}%)" if bytes_in else ""
    print(f"converted {len(converted)} of {len(outcomes)} bitmaps: {bytes_in} -> {bytes_out} bytes{ratio}", file=stream)
    if failed:
        print(f"failed: {len(failed)}", file=stream)
        for outcome in failed:
            print(f"  {outcome.name}: {outcome.reason}", file=stream)


def _threads(text: str) -> int:
    try:
        threads = int(text)
    except ValueError:
        threads = -1
    if not 0 <= threads <= vorlane.MOST_THREADS:
        raise argparse.ArgumentTypeError(f"expected 0 (one per core) to {vorlane.MOST_THREADS}, not {text!r}")
    return threads


def parse_arguments(argv: Optional[List[str]]):
    parser = argparse.ArgumentParser(
        prog=_PROGRAM,
        description="Compress every bitmap (*.bmp) under SRC_DIR into an IIF file at the same place under DST_DIR, "
        "as tasks of a Dask cluster.",
    )
    parser.add_argument("source", metavar="SRC_DIR", help="the folder of bitmaps, searched through")
    parser.add_argument("target", metavar="DST_DIR", help="the folder the IIF files go to")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler to use (tcp://host:8786); without it two worker processes are "
                        "started on this machine")
    parser.add_argument("-f", "--force", action="store_true", help="replace IIF files that exist")
    parser.add_argument("-j", "--threads", type=_threads, default=0, metavar="N",
                        help="threads per conversion: 0 (the default) for one per core, or 1 to 256")
    parser.add_argument("--drop-alpha", action="store_true",
                        help="convert bitmaps with transparency without it, rather than refuse them")
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.source):
        parser.error(f"{arguments.source}: not a folder")
    if os.path.exists(arguments.target) and not os.path.isdir(arguments.target):
        parser.error(f"{arguments.target}: not a folder")
    return arguments


def main(argv: Optional[List[str]] = None) -> int:
    arguments = parse_arguments(argv)
    # Absolute, since the workers do not share this process's working folder.
    source_dir = os.path.abspath(arguments.source)
    target_dir = os.path.abspath(arguments.target)
    jobs, refused = find_bitmaps(source_dir, target_dir)
    outcomes = list(refused)
    if jobs:
        from distributed import Client, LocalCluster

        try:
            if arguments.scheduler:
                cluster = None
                client = Client(arguments.scheduler)
            else:
                cluster = LocalCluster(n_workers=_WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None)
                client = Client(cluster)
        except (OSError, TimeoutError) as error:
            print(f"{_PROGRAM}: cannot reach the scheduler {arguments.scheduler or ''}: {error}", file=sys.stderr)
            return 1
        try:
            outcomes += run(jobs, client, arguments.force, arguments.threads, arguments.drop_alpha)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    summary(outcomes)
    return 0 if all(o.ok for o in outcomes) else 1


if __name__ == "__main__":
    # The tasks name their function as vorlane.batch.convert, which the
    # workers import; not as __main__.convert, which they do not have.
    from vorlane import batch

    sys.exit(batch.main())
