"""Converts every picture under a folder, as tasks of a Dask cluster: bitmaps
and PNG files into IIF files, or (with --decompress) IIF files back.

    python3 -m vorlane.batch SRC_DIR DST_DIR [-d [--png]] [-f | --skip-existing]
                             [--drop-alpha] [--eight-bit] [--verify]
                             [--workers N] [-j N] [--scheduler ADDRESS]
                             [--failures FILE]

The files are those `iif compress -r SRC_DIR` converts (`iif decompress -r`
with -d): every regular *.bmp and *.png file (*.iif), in any case, links to
files followed and links to folders not entered; anything else (a FIFO, a
device) is left alone. Each gets the output name the iif tool gives it
(NAME_Compressed.iif, NAME_Decompressed.bmp or, with --png, .png), at the
same relative path under DST_DIR; folders are made as needed.

The tree is walked lazily and the files go to the workers in batches, so that
the cost of a task is paid per batch, and only a few batches per worker are
in flight: the client's memory does not grow with the number of files. A
batch is sized by bytes and count for about a tenth of a second of work once
the first ones have shown how fast the files go (smaller ones first, so that
a small tree still spreads over every worker). Each file has its own outcome:
a bad file never fails its batch.

Without --scheduler the tool starts its own cluster for the run: one worker
process per core (--workers N), each file's blocks on the cores left over,
all listening on 127.0.0.1 alone, with no dashboard. With --scheduler the
workers of that cluster do the work; they must see SRC_DIR and DST_DIR at the
same paths as the client (a shared file system) and have vorlane installed.

The files are the user's, as with the iif tool: an existing output is refused
unless --force replaces it or --skip-existing leaves it; an output appears
complete or not at all, so one that exists after a crash is whole, and a
rerun with --skip-existing converts only what is missing. A worker that dies
takes no file with it: its batch runs again elsewhere, and the outputs the
dead worker had finished count as converted, not as outputs in the way.

On a terminal a progress line shows on stderr; at the end a summary goes to
stdout: the files converted, skipped and failed, the bytes in and out, the
wall time and the first failures (--failures FILE gets all of them). Exit
status: 0 when no file failed, 1 when one did or the cluster could not be
used, 2 on a usage error.
"""

import argparse
import contextlib
import os
import shutil
import signal
import stat
import sys
import tempfile
import threading
import time
from typing import Iterator, List, NamedTuple, Optional, Tuple

_PROGRAM = "python3 -m vorlane.batch"

# Batches: the work a batch is cut for, in seconds, rising from the first to
# the last value as batches are sent, two per worker thread at each value.
_BATCH_SECONDS = (0.01, 0.02, 0.05, 0.1)
_FIRST_SECONDS_PER_FILE = 0.001  # guesses until batches come back
_FIRST_BYTES_PER_SECOND = 100e6
_MOST_BATCH_FILES = 10000
_IN_FLIGHT = 3  # batches per worker thread sent ahead
_FIRST_FAILURES = 20  # in the summary
_CONNECT_SECONDS = 5  # to reach a scheduler given with --scheduler


class Settings(NamedTuple):
    """What every conversion of a run is told."""

    compress: bool
    png: bool = False  # decompression writes PNG files
    drop_alpha: bool = False
    eight_bit: bool = False
    verify: bool = False
    threads: int = 1  # per file


class Job(NamedTuple):
    name: str  # the input's path relative to SRC_DIR
    size: int
    # The existing output to replace, as (inode, change time), or None when
    # there is none: how a worker tells an output made since the listing.
    replaces: Optional[Tuple[int, int]]


class BatchResult(NamedTuple):
    converted: int
    found: int  # of them, outputs a worker that died had already written
    bytes_in: int
    bytes_out: int
    failures: List[str]
    seconds: float


def _has_extension(name: str, extension: str) -> bool:
    tail = name[-len(extension):]
    return len(name) > len(extension) and tail.isascii() and tail.lower() == extension


def is_input(name: str, settings: Settings) -> bool:
    if settings.compress:
        return _has_extension(name, ".bmp") or _has_extension(name, ".png")
    return _has_extension(name, ".iif")


def output_name(name: str, settings: Settings) -> str:
    """The output of the input at the relative path `name`, relative to
    DST_DIR: the iif tool's name for it, in the same folder."""
    folder, file = os.path.split(name)
    dot = file.rfind(".")
    title = file[:dot] if dot >= 0 else file
    suffix = "_Compressed.iif" if settings.compress else "_Decompressed.png" if settings.png else "_Decompressed.bmp"
    return os.path.join(folder, title + suffix)


def shown(path: str) -> str:
    """A path fit for a terminal: control characters and bytes that are not
    UTF-8 escaped, as Python writes them in a string."""
    if path.isprintable():
        return path
    return "".join(c if c.isprintable() else repr(c)[1:-1] if ord(c) < 0xDC80 or ord(c) > 0xDCFF
                   else f"\\x{ord(c) - 0xDC00:02x}" for c in path)


def _identity(facts: os.stat_result) -> Tuple[int, int]:
    # A file put in place is always a new inode, and linking or renaming one
    # changes its change time, which no program can set.
    return facts.st_ino, facts.st_ctime_ns


# ----------------------------------------------------------------- the walk


class Counts:
    """What a run has come to, in the client."""

    def __init__(self, failures_file=None):
        self.converted = self.found = self.skipped = self.failed = 0
        self.bytes_in = self.bytes_out = 0
        self.done_bytes = 0  # of the inputs finished, for the progress line
        self.first_failures: List[str] = []
        self._failures_file = failures_file

    @property
    def files(self) -> int:
        return self.converted + self.skipped + self.failed

    def fail(self, reason: str):
        self.failed += 1
        if len(self.first_failures) < _FIRST_FAILURES:
            self.first_failures.append(reason)
        if self._failures_file:
            self._failures_file.write(shown(reason) + "\n")


def walk(source_dir: str, settings: Settings) -> Iterator[Tuple[str, os.stat_result]]:
    """The inputs under source_dir, as (relative path, facts), depth first;
    a folder that cannot be read is yielded as (its relative path, the
    OSError). In a folder the inputs come in the order of their titles (the
    name without its extension, which is four characters long), and those of
    one title in name order, so that the inputs with one output name come one
    after the other."""
    folders = [""]
    while folders:
        folder = folders.pop()
        inputs, subfolders = [], []
        try:
            with os.scandir(os.path.join(source_dir, folder)) as entries:
                for entry in entries:
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            subfolders.append(entry.name)
                        elif is_input(entry.name, settings):
                            inputs.append(entry.name)
                    except OSError:
                        continue  # gone since it was listed
        except OSError as error:
            yield folder or ".", error
            continue
        inputs.sort(key=lambda name: f"{name[:-4]}\0{name[-4:]}")  # no name holds a NUL
        for name in inputs:
            path = os.path.join(folder, name)
            try:
                facts = os.stat(os.path.join(source_dir, path))  # a link: what it links to
            except OSError:
                continue  # gone, or a link to nothing
            if stat.S_ISREG(facts.st_mode):
                yield path, facts
        del inputs
        subfolders.sort(reverse=True)
        folders.extend(os.path.join(folder, name) for name in subfolders)


def plan(source_dir: str, target_dir: str, settings: Settings, force: bool, skip_existing: bool,
         counts: Counts) -> Iterator[Job]:
    """The conversions to run. What is refused before any runs goes into
    counts: two inputs with one output name (the first in name order is
    converted), and outputs that exist, which are skipped with skip_existing
    and refused without force."""
    last_output = last_source = None
    for name, facts in walk(source_dir, settings):
        if isinstance(facts, OSError):
            counts.fail(f"{os.path.join(source_dir, name)}: cannot read the folder: {facts.strerror or facts}")
            continue
        source = os.path.join(source_dir, name)
        output = output_name(name, settings)
        target = os.path.join(target_dir, output)
        if output == last_output:
            counts.fail(f"{source}: its output {target} is also the output of {last_source}")
            continue
        last_output, last_source = output, source
        try:
            existing = os.stat(target)
        except OSError:
            existing = None  # none, or the worker says why it cannot be written
        if existing is not None:
            if not stat.S_ISREG(existing.st_mode):
                kind = "a folder" if stat.S_ISDIR(existing.st_mode) else "not a regular file"
                counts.fail(f"{target}: is {kind}, which the batch does not write into")
                continue
            if skip_existing:
                counts.skipped += 1
                counts.done_bytes += facts.st_size
                continue
            if not force:
                counts.fail(f"{target}: exists; use --force to replace it, or --skip-existing to keep it")
                continue
        yield Job(name, facts.st_size, None if existing is None else _identity(existing))


class Batches:
    """Jobs cut into batches of about a given time of work, estimated from the
    batches that came back."""

    def __init__(self, jobs: Iterator[Job]):
        self._jobs = jobs
        self._next: Optional[Job] = None
        self.seconds_per_file = _FIRST_SECONDS_PER_FILE
        self.bytes_per_second = _FIRST_BYTES_PER_SECOND
        self._measured = False

    def learn(self, files: int, size: int, seconds: float):
        if files == 0 or seconds <= 0:
            return
        weight = 1.0 if not self._measured else 0.2
        self._measured = True
        self.seconds_per_file += weight * (seconds / files - self.seconds_per_file)
        if size:
            self.bytes_per_second += weight * (size / seconds - self.bytes_per_second)

    def take(self, seconds: float) -> List[Job]:
        """The next batch, or [] when there are no more jobs."""
        batch, size = [], 0
        most_files = min(_MOST_BATCH_FILES, max(1, int(seconds / self.seconds_per_file)))
        most_bytes = seconds * self.bytes_per_second
        while len(batch) < most_files and size < most_bytes:
            job = self._next if self._next is not None else next(self._jobs, None)
            self._next = None
            if job is None:
                break
            if batch and size + job.size > most_bytes:
                self._next = job  # the next batch's first
                break
            batch.append(job)
            size += job.size
        return batch


# ------------------------------------------------------------ on a worker


def _reason(error: Exception) -> str:
    """A conversion's refusal with the option of this tool that gets past it."""
    message = getattr(error, "message", None) or str(error)
    failure = getattr(getattr(error, "code", None), "name", None)
    remedy = None
    if failure == "OUTPUT_EXISTS":
        remedy = "use --force to replace it"
    elif failure == "TRANSPARENCY":
        remedy = "use --drop-alpha to convert without it"
    elif failure == "UNSUPPORTED_BITMAP" and "16 bits per channel" in message:
        remedy = "use --eight-bit to keep the high byte of each value"
    return f"{message}; {remedy}" if remedy else message


def convert_batch(source_dir: str, target_dir: str, settings: Settings, jobs: List[Job]) -> BatchResult:
    """A batch of conversions, on a worker. Never raises for a file that
    cannot be converted: its reason comes back in the result.

    A batch may run again after a worker died in it. An output that exists
    now but did not when the batch was planned (or is no longer the file it
    was to replace) was put there since; when it carries its input's
    modification time, as every output the codec makes does, it is the
    output of an earlier attempt, complete since outputs appear whole, and
    counts as converted."""
    import vorlane

    start = time.monotonic()
    converted = found = bytes_in = bytes_out = 0
    failures = []
    folders_made = set()
    options = {"threads": settings.threads, "verify": settings.verify}
    if settings.compress:
        convert = vorlane.compress_file
        options.update(drop_alpha=settings.drop_alpha, eight_bit=settings.eight_bit)
    else:
        convert = vorlane.decompress_file
    for job in jobs:
        source = os.path.join(source_dir, job.name)
        target = os.path.join(target_dir, output_name(job.name, settings))
        try:
            facts = os.stat(source)
        except OSError as error:
            failures.append(f"{source}: cannot open: {error.strerror or error}")
            continue
        if not stat.S_ISREG(facts.st_mode):  # replaced since the listing: a FIFO would never end
            failures.append(f"{source}: not a regular file")
            continue
        try:
            now = os.stat(target)
        except OSError:
            now = None
        if now is not None and (job.replaces is None or _identity(now) != job.replaces):
            if stat.S_ISREG(now.st_mode) and now.st_mtime_ns == facts.st_mtime_ns:
                converted += 1
                found += 1
                bytes_in += facts.st_size
                bytes_out += now.st_size
            else:
                failures.append(f"{target}: appeared during the run; use --force to replace it")
            continue
        folder = os.path.dirname(target)
        if folder not in folders_made:
            try:
                os.makedirs(folder, exist_ok=True)
            except OSError as error:
                failures.append(f"{target}: cannot make its folder: {error.strerror or error}")
                continue
            folders_made.add(folder)
        try:
            sizes = convert(source, target, force=job.replaces is not None, **options)
        except vorlane.Error as error:
            failures.append(_reason(error))
            continue
        converted += 1
        bytes_in += sizes.input
        bytes_out += sizes.output
    return BatchResult(converted, found, bytes_in, bytes_out, failures, time.monotonic() - start)


# -------------------------------------------------------------- the client


class Progress:
    """A line on stderr, redrawn four times a second, on a terminal only.
    The total comes from a count of the inputs made beside the run."""

    def __init__(self, source_dir: str, settings: Settings, counts: Counts, stream=None):
        self._stream = stream or sys.stderr
        self._counts = counts
        self._shown = self._stream.isatty()
        self._start = time.monotonic()
        self._total_files = self._total_bytes = 0
        self._counted = False
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._threads = []
        if self._shown:
            for target in (lambda: self._count(source_dir, settings), self._tick):
                thread = threading.Thread(target=target, daemon=True)
                thread.start()
                self._threads.append(thread)

    def _count(self, source_dir: str, settings: Settings):
        for _, facts in walk(source_dir, settings):
            if self._stop.is_set():
                return
            if not isinstance(facts, OSError):
                self._total_files += 1
                self._total_bytes += facts.st_size
        self._counted = True

    def _tick(self):
        while not self._stop.wait(0.25):
            self._draw()

    def _draw(self):
        counts = self._counts
        seconds = time.monotonic() - self._start
        done, files, done_bytes = counts.files, self._total_files, counts.done_bytes
        rate = done_bytes / seconds if seconds > 0 else 0
        line = f"{done}/{files} files" if self._counted else f"{done}/{files}+ files"
        line += f", {done_bytes / 1e6:.1f} of {self._total_bytes / 1e6:.1f}{'' if self._counted else '+'} MB"
        if rate > 0:
            line += f", {rate / 1e6:.1f} MB/s"
            if self._counted:
                left = max(0, self._total_bytes - done_bytes) / rate
                line += f", {int(left) // 60}:{int(left) % 60:02d} left"
        if counts.failed:
            line += f", {counts.failed} failed"
        with self._lock:
            self._stream.write(f"\r\033[K{_PROGRAM}: {line}")
            self._stream.flush()

    def close(self):
        self._stop.set()
        for thread in self._threads:
            thread.join()
        self._threads = []
        if self._shown:
            self._shown = False
            self._stream.write("\r\033[K")
            self._stream.flush()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()


class Abort(Exception):
    """The run cannot go on: the workers cannot do the work, or the scheduler
    is gone."""


class NoCluster(Exception):
    """The cluster cannot be reached or started."""


def _batch_failed(error: BaseException, jobs: List[Job], source_dir: str) -> Tuple[List[List[Job]], List[str]]:
    """What to do with a batch whose task failed, rather than coming back with
    its outcomes: the batches to send again and the failures to record."""
    from distributed.scheduler import KilledWorker

    if isinstance(error, ImportError):
        raise Abort(f"a worker cannot import vorlane ({error}); install the package on every worker")
    if isinstance(error, KilledWorker):
        if len(jobs) > 1:  # one file may kill its worker: alone, it fails alone
            return [[job] for job in jobs], []
        return [], [f"{os.path.join(source_dir, jobs[0].name)}: the workers converting it died"]
    return [], [f"{os.path.join(source_dir, job.name)}: the task failed: {error!r}" for job in jobs]


_LOST = "lost the scheduler; the outputs made so far are complete, and a rerun with --skip-existing makes the others"


def _worker_threads(client) -> int:
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception as error:  # OSError, TimeoutError, CommClosedError...
        raise Abort(_LOST) from error


def run(client, source_dir: str, target_dir: str, settings: Settings, jobs: Iterator[Job], counts: Counts):
    from distributed import as_completed

    batches = Batches(jobs)
    retries: List[List[Job]] = []  # batches to send again, one file each
    in_flight = {}  # future -> its jobs
    sent = 0
    threads = _worker_threads(client)
    threads_checked = time.monotonic()
    pending = as_completed(loop=client.loop)

    def send():
        nonlocal sent
        while len(in_flight) < _IN_FLIGHT * threads:
            if retries:
                jobs = retries.pop()
            else:
                step = min(sent // (2 * threads), len(_BATCH_SECONDS) - 1)
                jobs = batches.take(_BATCH_SECONDS[step])
                if not jobs:
                    return
            future = client.submit(convert_batch, source_dir, target_dir, settings, jobs, pure=False)
            in_flight[future] = jobs
            pending.add(future)
            sent += 1

    send()
    for future in pending:
        jobs = in_flight.pop(future)
        if future.status == "finished":
            result = future.result()
            counts.converted += result.converted
            counts.found += result.found
            counts.bytes_in += result.bytes_in
            counts.bytes_out += result.bytes_out
            for reason in result.failures:
                counts.fail(reason)
            batches.learn(len(jobs), sum(job.size for job in jobs), result.seconds)
            done = True
        elif future.status != "error":  # cancelled or lost: the scheduler is gone
            raise Abort(_LOST)
        else:
            again, failures = _batch_failed(future.exception(), jobs, source_dir)
            retries.extend(again)
            for reason in failures:
                counts.fail(reason)
            done = not again
        if done:
            counts.done_bytes += sum(job.size for job in jobs)
        future.release()
        if time.monotonic() - threads_checked > 1:  # workers come and go
            threads = _worker_threads(client)
            threads_checked = time.monotonic()
        send()


def _start_worker_server():
    """Starts the process the workers of the cluster started here are forked
    from, so that it loads its modules while this one loads its own."""
    import multiprocessing
    import multiprocessing.forkserver

    multiprocessing.get_context("forkserver").set_forkserver_preload(
        ["vorlane", "distributed.nanny", "distributed.worker"])
    multiprocessing.forkserver.ensure_running()


def _local_cluster(workers: int, folder: str):
    """A cluster of `workers` worker processes of one thread on this machine,
    every server of it on 127.0.0.1 and no dashboard.

    The worker processes are forked from a server process started for them
    (_start_worker_server), which has vorlane and distributed loaded already:
    they start in a fraction of the time a new interpreter takes. They are not forked from this
    process, where Dask starts them from several threads at once: a fork
    copies the locks other threads hold, and a worker could wait for one
    forever. A worker that does not start within a minute fails the start,
    rather than leave the run waiting for it."""
    import logging

    import dask
    from distributed import Nanny, Scheduler, SpecCluster

    loopback = {"host": "127.0.0.1", "dashboard": False, "dashboard_address": "127.0.0.1:0"}
    # The workers' own files (Dask's locks and work folders) go into `folder`,
    # which the run removes at its end.
    # Dask's own messages stay quiet: what matters to the run comes back with
    # its tasks, and as the cluster stops a worker may log that it lost the
    # scheduler.
    worker = {"cls": Nanny, "options": {**loopback, "nthreads": 1, "memory_limit": 0, "local_directory": folder,
                                        "death_timeout": 60, "silence_logs": logging.CRITICAL}}
    # For the rest of the process, since the workers started in place of ones
    # that died are forked in the same way.
    dask.config.set({"distributed.worker.multiprocessing-method": "forkserver",
                     # a sampler of every task's stack, a hundred times a second
                     "distributed.worker.profile.enabled": False})
    return SpecCluster(scheduler={"cls": Scheduler, "options": {**loopback, "port": 0}},
                       workers={number: worker for number in range(workers)}, worker=worker,
                       silence_logs=logging.CRITICAL)


def summary(counts: Counts, seconds: float, failures_path: Optional[str], stream=None):
    stream = stream or sys.stdout
    ratio = f" ({100.0 * counts.bytes_out / counts.bytes_in:.1f}%)" if counts.bytes_in else ""
    found = f" ({counts.found} written before their worker died)" if counts.found else ""
    print(f"{counts.files} files: {counts.converted} converted{found}, {counts.skipped} skipped, "
          f"{counts.failed} failed; {counts.bytes_in} -> {counts.bytes_out} bytes{ratio}; {seconds:.2f} s", file=stream)
    for reason in counts.first_failures:
        print(f"  {shown(reason)}", file=stream)
    more = counts.failed - len(counts.first_failures)
    if more > 0:
        where = f"{failures_path} lists" if failures_path else "--failures FILE lists"
        print(f"  and {more} more; {where} them all", file=stream)


def _count(low: int, high: int, what: str):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            value = low - 1
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{what} is {low} to {high}, not {text!r}")
        return value
    return parse


def parse_arguments(argv: Optional[List[str]]):
    import vorlane

    parser = argparse.ArgumentParser(
        prog=_PROGRAM,
        description="Convert every bitmap and PNG file under SRC_DIR into an IIF file under DST_DIR (or every IIF "
        "file back, with -d), named as iif compress -r names them, as tasks of a Dask cluster.")
    parser.add_argument("source", metavar="SRC_DIR", help="the folder of inputs, searched through")
    parser.add_argument("target", metavar="DST_DIR", help="the folder the outputs go to, at the same relative paths")
    parser.add_argument("-d", "--decompress", action="store_true",
                        help="convert IIF files into bitmaps (NAME_Decompressed.bmp)")
    parser.add_argument("--png", action="store_true", help="with -d: write PNG files (NAME_Decompressed.png)")
    existing = parser.add_mutually_exclusive_group()
    existing.add_argument("-f", "--force", action="store_true", help="replace outputs that exist")
    existing.add_argument("--skip-existing", action="store_true",
                          help="leave outputs that exist as they are and count them as skipped")
    parser.add_argument("--drop-alpha", action="store_true",
                        help="compress images with transparency without it, rather than refuse them")
    parser.add_argument("--eight-bit", action="store_true",
                        help="compress 16-bit PNG files, keeping each value's high byte")
    parser.add_argument("--verify", action="store_true",
                        help="decode each output again and compare it with the input's pixels")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler whose workers convert the files (tcp://host:8786, tls://...); "
                        "without it a cluster is started on this machine for the run")
    parser.add_argument("--workers", type=_count(1, 1024, "--workers"), metavar="N",
                        help="worker processes of the cluster started here (default: one per core)")
    parser.add_argument("-j", "--threads", type=_count(0, vorlane.MOST_THREADS, "--threads"), metavar="N",
                        help="threads for the blocks of each file, 0 for one per core (default: the cores left over "
                        "by the workers started here, 1 with --scheduler)")
    parser.add_argument("--failures", metavar="FILE", help="write every failure to FILE, one a line")
    arguments = parser.parse_args(argv)
    if arguments.png and not arguments.decompress:
        parser.error("--png is for -d: compression writes IIF files")
    if arguments.decompress and (arguments.drop_alpha or arguments.eight_bit):
        parser.error("--drop-alpha and --eight-bit are for compression")
    if arguments.scheduler:
        if arguments.workers:
            parser.error("--workers is for the cluster started here, not with --scheduler")
        from distributed.comm.addressing import get_address_host_port

        try:
            get_address_host_port(arguments.scheduler)
        except ValueError as error:
            parser.error(f"--scheduler {arguments.scheduler}: {error}; expected an address such as tcp://host:8786")
    if not os.path.isdir(arguments.source):
        parser.error(f"{arguments.source}: not a folder")
    if os.path.exists(arguments.target) and not os.path.isdir(arguments.target):
        parser.error(f"{arguments.target}: not a folder")
    return arguments


def _reach(address: str):
    """Connects to the scheduler at address and disconnects, with the security
    settings of Dask's configuration, as the client will: raises what stops
    it. (A client that fails to connect lingers, and takes seconds more to
    give up as the process ends.)"""
    import asyncio

    from distributed.comm import connect
    from distributed.security import Security

    async def attempt():
        comm = await connect(address, timeout=_CONNECT_SECONDS, **Security().get_connection_args("client"))
        await comm.close()

    asyncio.run(attempt())


def _convert(arguments, source_dir: str, target_dir: str, settings: Settings, workers: int, first: Job,
             jobs: Iterator[Job], counts: Counts) -> int:
    """The run on a cluster: 0, or 1 when the workers cannot do the work.
    Raises NoCluster when there is none to run on."""
    import itertools
    import logging

    from distributed import Client

    # What goes wrong reaches the user as this tool's messages, not as the
    # log of Dask and its event loop (whose configuration gives some of its
    # loggers levels of their own).
    for name in ["distributed", "tornado", "asyncio", *logging.root.manager.loggerDict]:
        if name.split(".")[0] in ("distributed", "tornado", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
    with contextlib.ExitStack() as cleanup:
        try:
            if arguments.scheduler:
                _reach(arguments.scheduler)
                client = Client(arguments.scheduler, timeout=_CONNECT_SECONDS, set_as_default=False)
            else:
                work_folder = tempfile.mkdtemp(prefix="vorlane-batch-")
                cleanup.callback(shutil.rmtree, work_folder, ignore_errors=True)
                cluster = cleanup.enter_context(_local_cluster(workers, work_folder))
                client = Client(cluster, set_as_default=False)
            cleanup.enter_context(client)
        except Exception as error:  # distributed raises OSError, TimeoutError, ValueError...
            where = f"reach the scheduler {arguments.scheduler}" if arguments.scheduler else "start a cluster here"
            raise NoCluster(f"cannot {where}: {error}") from error
        if arguments.scheduler and not client.nthreads():
            print(f"{_PROGRAM}: the scheduler has no workers yet; waiting for them", file=sys.stderr)
        progress = cleanup.enter_context(Progress(source_dir, settings, counts))
        try:
            run(client, source_dir, target_dir, settings, itertools.chain([first], jobs), counts)
        except Abort as error:
            progress.close()
            print(f"{_PROGRAM}: {error}", file=sys.stderr)
            return 1
    return 0


def _stop(number, frame):
    raise KeyboardInterrupt  # so that the cluster and its work folder go too


def main(argv: Optional[List[str]] = None) -> int:
    arguments = parse_arguments(argv)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _stop)
    start = time.monotonic()
    # Absolute, since the workers do not share this process's working folder.
    source_dir = os.path.abspath(arguments.source)
    target_dir = os.path.abspath(arguments.target)
    cores = os.cpu_count() or 1
    workers = arguments.workers or cores
    threads = arguments.threads
    if threads is None:
        threads = 1 if arguments.scheduler else max(1, cores // workers)
    settings = Settings(not arguments.decompress, arguments.png, arguments.drop_alpha, arguments.eight_bit,
                        arguments.verify, threads)
    if not arguments.scheduler:
        _start_worker_server()
    with contextlib.ExitStack() as cleanup:
        failures_file = None
        if arguments.failures:
            try:
                failures_file = cleanup.enter_context(
                    open(arguments.failures, "w", encoding="utf-8", errors="surrogateescape"))
            except OSError as error:
                print(f"{_PROGRAM}: {arguments.failures}: cannot write: {error.strerror or error}", file=sys.stderr)
                return 1
        counts = Counts(failures_file)
        jobs = plan(source_dir, target_dir, settings, arguments.force, arguments.skip_existing, counts)
        status = 0
        try:
            first = next(jobs, None)
            if first is not None:
                status = _convert(arguments, source_dir, target_dir, settings, workers, first, jobs, counts)
        except NoCluster as error:
            print(f"{_PROGRAM}: {error}", file=sys.stderr)
            return 1
        except KeyboardInterrupt:
            print(f"{_PROGRAM}: stopped", file=sys.stderr)
            status = 130
        summary(counts, time.monotonic() - start, arguments.failures)
    return status or (1 if counts.failed else 0)


if __name__ == "__main__":
    # The tasks name their function as vorlane.batch.convert_batch, which the
    # workers import; not as __main__.convert_batch, which they do not have.
    from vorlane import batch

    sys.exit(batch.main())
