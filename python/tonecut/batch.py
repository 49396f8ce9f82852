"""Converts many page files across the workers of a Dask cluster.

    python3 -m tonecut.batch INPUT... -d OUTDIR [--scheduler tcp://HOST:8786] [tool options]

Every input is one task, converted on a worker exactly as the command-line
tool converts it (the same readers, conversion and writers) into OUTDIR,
under the name the tool's -d gives it. Without --scheduler a local cluster
of worker processes is started on this machine, -j N of them (default: one
per processor). With --scheduler the inputs and OUTDIR must be reachable
under the same paths on every worker: a shared file system, or an object
store mounted as one.

A file that is refused or fails is reported with its reason and the others
go on. An output appears only once it is complete; an existing file is
replaced only by a finished page. Exit status as the tool's: 0 every file
converted, 1 some input refused or failed, 2 usage error, 3 some output not
written.
"""

import os
import sys
import time

from . import _tonecut

USAGE = """Usage: python3 -m tonecut.batch INPUT... -d OUTDIR [--scheduler ADDRESS] [OPTIONS]

Converts every INPUT into OUTDIR as `tonecut INPUT... -d OUTDIR [OPTIONS]`
would, each file a task on a Dask cluster.

  --from FILE          convert the files that FILE lists too, one a line
                       (- for standard input): for more files than a
                       command line holds.
  --scheduler ADDRESS  the cluster's scheduler (tcp://HOST:8786); without it
                       a local cluster of -j N worker processes is started
                       (default: one per processor).
  -q, --quiet          no progress line, only errors.
  -v, --verbose        one line for every file written.
  -h, --help           this text.

Every other option is the tool's (--method, --rule, --threshold, --shift,
--bw-level, --adjoin-diff-level, --call, --mode, --value, -f, ...): see
`tonecut --help`. Inputs and OUTDIR must be at the same paths on every
worker; with --scheduler they get absolute paths. Exit status: 0 all
converted, 1 some input refused or failed, 2 usage error, 3 some output not
written."""

EXIT_CONVERTED, EXIT_REFUSED, EXIT_USAGE, EXIT_NOT_WRITTEN = 0, 1, 2, 3


class _UsageError(Exception):
    pass


def convert_one(source, target, option_words):
    """One task: `source` to `target` as the tool converts it. Returns the
    tool's status for the file (0, 1 or 3) and the reasons."""
    status, messages = _tonecut.convert_file(source, target, option_words)
    return status, list(messages)


def _printable(name):
    """A file name on one line: control characters escaped."""
    return "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in name)


def _own_options(argv):
    """Takes --scheduler and --help out of the command line; the rest is the tool's."""
    scheduler, rest, ended, lists = None, [], False, []
    words = iter(argv)
    for word in words:
        if ended:
            rest.append(word)
        elif word == "--":
            ended = True
            rest.append(word)
        elif word in ("-h", "--help"):
            return None, None, True
        elif word == "--from":
            listing = next(words, None)
            if not listing:
                raise _UsageError("--from needs a file that lists the inputs (- for standard input)")
            lists.append(listing)
        elif word.startswith("--from="):
            lists.append(word.split("=", 1)[1])
        elif word == "--scheduler":
            scheduler = next(words, None)
            if not scheduler:
                raise _UsageError("--scheduler needs an address (tcp://HOST:8786)")
        elif word.startswith("--scheduler="):
            scheduler = word.split("=", 1)[1]
            if not scheduler:
                raise _UsageError("--scheduler needs an address (tcp://HOST:8786)")
        else:
            rest.append(word)
    listed = [name for listing in lists for name in _read_listing(listing)]
    if listed:
        rest += ([] if ended else ["--"]) + listed
    return scheduler, rest, False


def _read_listing(listing):
    """The inputs that a --from file names, one a line; blank lines are skipped."""
    try:
        if listing == "-":
            text = sys.stdin.read()
        else:
            with open(listing, encoding="utf-8", errors="surrogateescape") as file:
                text = file.read()
    except OSError as error:
        raise _UsageError(f"--from {listing}: {error.strerror}") from None
    return [name for name in text.splitlines() if name.strip()]


def _identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


class _Console:
    """Messages on standard error, with the progress line cleared before each."""

    def __init__(self, show_progress):
        self.show_progress = show_progress
        self.shown = False

    def message(self, line):
        self._clear()
        print(f"tonecut: {line}", file=sys.stderr, flush=True)

    def progress(self, line):
        if self.show_progress:
            sys.stderr.write(f"\r\033[K{line}")
            sys.stderr.flush()
            self.shown = True

    def _clear(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = False

    def end(self):
        self._clear()


def _start_client(scheduler, workers):
    import logging

    from distributed import Client, LocalCluster

    if scheduler is not None:
        return Client(scheduler), None
    # Dask's nannies start workers with a low malloc trim threshold, which hands
    # every big page's buffers back to the system, so that the next page faults
    # them in anew: the local cluster's workers keep the C library's default.
    import dask

    environment = dask.config.get("distributed.nanny.pre-spawn-environ", default={}) or {}
    dask.config.set({"distributed.nanny.pre-spawn-environ": {
        name: value for name, value in environment.items() if name.upper() != "MALLOC_TRIM_THRESHOLD_"}})
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                           silence_logs=logging.ERROR)
    return Client(cluster), cluster


def run(argv):
    """The batch for `argv` (without the program name); returns the exit status."""
    try:
        scheduler, words, wants_help = _own_options(argv)
        if wants_help:
            print(USAGE)
            return EXIT_CONVERTED
        try:
            line = _tonecut.split_batch_command_line(words)
        except ValueError as error:
            raise _UsageError(str(error)) from None
    except _UsageError as error:
        print(f"tonecut.batch: {error}\nTry 'python3 -m tonecut.batch --help'.", file=sys.stderr)
        return EXIT_USAGE

    console = _Console(not line.quiet and sys.stderr.isatty())
    try:
        os.mkdir(line.output_dir)
    except FileExistsError:
        if not os.path.isdir(line.output_dir):
            console.message(f"{_printable(line.output_dir)}: exists and is not a directory")
            return EXIT_NOT_WRITTEN
    except OSError as error:
        console.message(f"{_printable(line.output_dir)}: cannot make the directory: {error.strerror}")
        return EXIT_NOT_WRITTEN

    # As the tool: no two inputs write one output, and no output overwrites an input.
    status = EXIT_CONVERTED
    inputs = {identity for identity in map(_identity, line.inputs) if identity is not None}
    writers, tasks = {}, []
    for source, target in zip(line.inputs, line.outputs):
        name = _printable(source)
        if target in writers:
            console.message(f"{name}: not written: {_printable(target)} is already the output of "
                            f"{_printable(writers[target])}")
            status = EXIT_NOT_WRITTEN
            continue
        writers[target] = source
        if _identity(target) in inputs:
            console.message(f"{name}: not written: {_printable(target)} is one of the inputs")
            status = EXIT_NOT_WRITTEN
            continue
        tasks.append((source, target))
    if not tasks:
        return status

    from distributed import as_completed

    workers = line.jobs or os.cpu_count() or 1
    client, cluster = _start_client(scheduler, min(workers, len(tasks)))
    try:
        start = time.monotonic()
        # Workers elsewhere run in directories of their own: they get absolute paths.
        place = (lambda path: path) if scheduler is None else os.path.abspath
        words = list(line.option_words)
        # A bounded number of tasks waits at the scheduler at any time, so that
        # a collection of millions of files needs no more memory there than a
        # small one; the next file goes out as each one finishes.
        window = max(64, 16 * sum(client.nthreads().values()))
        pending = iter(tasks)
        task_of = {}
        completed = as_completed()

        def submit_next():
            task = next(pending, None)
            if task is not None:
                future = client.submit(convert_one, place(task[0]), place(task[1]), words, pure=False)
                task_of[future.key] = task
                completed.add(future)

        for _ in range(window):
            submit_next()
        done = 0
        for future in completed:
            source, target = task_of.pop(future.key)
            name = _printable(source)
            try:
                file_status, messages = future.result()
            except Exception as error:  # the task itself failed: its worker died, or tonecut is missing there
                file_status, messages = EXIT_REFUSED, [f"the task failed: {type(error).__name__}: {error}"]
            future.release()
            submit_next()
            for message in messages:
                console.message(f"{name}: {message}")
            if file_status == EXIT_CONVERTED and line.verbose:
                console.message(f"{name} -> {_printable(target)}")
            status = max(status, file_status)
            done += 1
            seconds = time.monotonic() - start
            filled = done * 30 // len(tasks)
            console.progress(f"[{'#' * filled}{'.' * (30 - filled)}] {done} of {len(tasks)} files, "
                             f"{done / seconds if seconds > 0 else 0:.1f} pages/s")
        console.end()
        if line.verbose:
            console.message(f"{len(tasks)} files in {time.monotonic() - start:.2f} s")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return status


def main():
    sys.exit(run(sys.argv[1:]))


if __name__ == "__main__":
    main()
