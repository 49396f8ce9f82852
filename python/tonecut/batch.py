"""Converts many page files across the workers of a Dask cluster.

    python3 -m tonecut.batch INPUT... -d OUTDIR [--scheduler tcp://HOST:8786] [tool options]

The inputs go out in groups, each group one task: a worker converts its
files one after the other in the library, as one run of the command-line
tool would (the same readers, conversion and writers, the same names in
OUTDIR), and sends back one small record of what became of each. Groups are
sized to take about a second (at most --group-files files and --group-bytes
bytes), and only a few of them wait at the scheduler at any time. Without
--scheduler a local cluster is started on this machine: -j N threads
(default: one per processor) of this process, or with --nthreads T worker
processes of T threads each. With
--scheduler the inputs and OUTDIR must be reachable under the same paths on
every worker: a shared file system, or an object store mounted as one.

A file that is refused or fails is reported with its reason and the others
go on. An output appears only once it is complete; an existing file is
replaced only by a finished page. A group whose worker dies is run again
elsewhere; a group that cannot be run, or whose scheduler is lost (or
silent for 30 seconds), counts the files whose outputs are in place as
converted and the others as failed.
A cluster without a worker for a minute ends the batch the same way.
Exit status as the tool's: 0 every file converted, 1 some input refused or
failed, 2 usage error, 3 some output not written (also when the scheduler
cannot be reached or is lost), 130 interrupted.
"""

import os
import re
import sys
import time

from . import _tonecut, _tool_command_line

USAGE = """Usage: python3 -m tonecut.batch INPUT... -d OUTDIR [--scheduler ADDRESS] [OPTIONS]

Converts every INPUT into OUTDIR as `tonecut INPUT... -d OUTDIR [OPTIONS]`
would, in groups of files, each group a task on a Dask cluster.

  --from FILE          convert the files that FILE lists too, one a line
                       (- for standard input): for more files than a
                       command line holds.
  --scheduler ADDRESS  the cluster's scheduler (tcp://HOST:8786); without it
                       a local cluster of -j N threads is started (default:
                       one per processor).
  --nthreads T         threads in each process of the local cluster
                       (default: all -j N in this one process); -j 8
                       --nthreads 2 is 4 worker processes.
  --group-files N      at most N files in one task (default 1000).
  --group-bytes SIZE   at most SIZE bytes of input in one task, unless one
                       file is larger (default 256M; K, M and G suffixes).
  -q, --quiet          no progress line, only errors.
  -v, --verbose        one line for every file written.
  -h, --help           this text.

Every other option is the tool's (--method, --rule, --threshold, --shift,
--bw-level, --adjoin-diff-level, --call, --mode, --value, -f, ...): see
`tonecut --help`. Inputs and OUTDIR must be at the same paths on every
worker; with --scheduler they get absolute paths. Exit status: 0 all
converted, 1 some input refused or failed, 2 usage error, 3 some output not
written (or the scheduler unreachable or lost), 130 interrupted."""

EXIT_CONVERTED, EXIT_REFUSED, EXIT_USAGE, EXIT_NOT_WRITTEN = 0, 1, 2, 3
EXIT_INTERRUPTED = 130

# How long a group should take on a worker: long enough that scheduling it
# costs little beside it, short enough that the work spreads and a group run
# again after a fault repeats little.
GROUP_SECONDS = 1.0
DEFAULT_GROUP_FILES = 1000
DEFAULT_GROUP_BYTES = 256 << 20
# The wait for a scheduler that does not answer.
CONNECT_SECONDS = 5
# How long the batch waits for a worker while the cluster has none.
NO_WORKER_SECONDS = 60
# How long the scheduler may take to answer before it counts as lost: one
# whose host is gone, or that is stopped, keeps its connection open.
SCHEDULER_SILENT_SECONDS = 30


class _UsageError(Exception):
    pass


_allocator_tuned = False


def _tune_allocator():
    """Once in each worker process: Dask's nannies start workers with
    MALLOC_TRIM_THRESHOLD_=65536, which also pins the C library's mmap
    threshold at 128 KiB, so that every page buffer is mapped afresh and
    faulted in page by page. Sets them where the C library's own defaults
    grow to, as in the tool: buffers of up to 32 MiB come from the heap and
    are reused from page to page."""
    global _allocator_tuned
    if _allocator_tuned:
        return
    _allocator_tuned = True
    if not sys.platform.startswith("linux"):
        return
    import ctypes

    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # not the GNU C library
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    mallopt(m_mmap_threshold, 32 << 20)
    mallopt(m_trim_threshold, 64 << 20)


def convert_group(inputs, outputs, output_dir, settings, protected_paths):
    """One task: the files `inputs` converted into `output_dir` with
    `settings` (a tonecut Settings, checked once where the batch was started)
    in the library, one after the other without coming back to Python, as
    one run of the tool converts them. `outputs` gives each file's output,
    or "" where the file's format decides it; `protected_paths` are outputs
    that are inputs of the batch. Returns the seconds it took and, for each file, its
    status (0, 1 or 3), messages, output and pages converted, refused and
    failed."""
    _tune_allocator()
    start = time.monotonic()
    results = _tonecut.convert_group(inputs, outputs, output_dir, settings, protected_paths)
    return time.monotonic() - start, results


def _printable(name):
    """A file name on one line: control characters escaped."""
    return "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in name)


def _count(word, value, low=1):
    try:
        number = int(value)
    except (TypeError, ValueError):
        raise _UsageError(f"{word} needs a whole number, not {value!r}") from None
    if number < low:
        raise _UsageError(f"{word} is at least {low}, not {number}")
    return number


def _size(word, value):
    match = re.fullmatch(r"\s*([0-9]+)\s*([kKmMgG]?)[bB]?\s*", value or "")
    if not match or int(match.group(1)) < 1:
        raise _UsageError(f"{word} needs a size in bytes (such as 64M), not {value!r}")
    return int(match.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[match.group(2).lower()]


class _Settings:
    scheduler = None
    nthreads = None  # all in one process
    group_files = DEFAULT_GROUP_FILES
    group_bytes = DEFAULT_GROUP_BYTES


def _own_options(argv):
    """Takes the batch's own options out of the command line; the rest is the tool's."""
    settings, rest, ended, lists = _Settings(), [], False, []
    words = iter(argv)
    for word in words:
        name, attached, value = word.partition("=")
        if ended:
            rest.append(word)
        elif word == "--":
            ended = True
            rest.append(word)
        elif word in ("-h", "--help"):
            return None, None, True
        elif name in ("--from", "--scheduler", "--nthreads", "--group-files", "--group-bytes"):
            if not attached:
                value = next(words, None)
            if not value:
                needs = {"--from": "a file that lists the inputs (- for standard input)",
                         "--scheduler": "an address (tcp://HOST:8786)"}.get(name, "a value")
                raise _UsageError(f"{name} needs {needs}")
            if name == "--from":
                lists.append(value)
            elif name == "--scheduler":
                settings.scheduler = value
            elif name == "--nthreads":
                settings.nthreads = _count(name, value)
            elif name == "--group-files":
                settings.group_files = _count(name, value)
            else:
                settings.group_bytes = _size(name, value)
        else:
            rest.append(word)
    listed = [name for listing in lists for name in _read_listing(listing)]
    if listed:
        rest += ([] if ended else ["--"]) + listed
    return settings, rest, False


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


def _state(path):
    """What a path holds now, to tell whether a file was put there since:
    device, inode and modification time, or None."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    return status.st_dev, status.st_ino, status.st_mtime_ns


class _Console:
    """Messages on standard error, and on a terminal the tool's progress line
    (pages done of the pages known, pages per second, time left) cleared
    before each message, and its closing summary."""

    def __init__(self, show_progress):
        self.show_progress = show_progress
        self.shown = False
        self.start = time.monotonic()
        self.total = self.done = self.converted = self.refused = self.failed = 0

    def message(self, line):
        self.clear()
        print(f"tonecut: {line}", file=sys.stderr, flush=True)
        if self.show_progress and self.total:
            self._draw()

    def begin(self, files):
        self.total = files

    def file_ended(self, converted, refused, failed):
        """One file ended with its pages converted, refused and failed, as the tool counts them."""
        self.total += converted + refused + failed - 1  # the total starts at a page a file
        self.converted += converted
        self.refused += refused
        self.failed += failed
        self.done = self.converted + self.refused + self.failed

    def draw(self):
        if self.show_progress:
            self._draw()

    def _draw(self):
        seconds = time.monotonic() - self.start
        total = max(self.total, self.done, 1)
        filled = min(24, self.done * 24 // total)
        line = (f"[{'#' * filled}{'.' * (24 - filled)}] {self.done} of {total} pages, "
                f"{self.converted / seconds if seconds > 0 else 0:.1f} pages/s")
        if 0 < self.done < total:
            left = round(seconds / self.done * (total - self.done))
            line += f", {left // 60}:{left % 60:02d} left"
        sys.stderr.write(f"\r\033[K{line}")
        sys.stderr.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = False

    def end(self):
        """Clears the line and leaves the summary, as the tool does on a terminal."""
        self.clear()
        if self.show_progress:
            print(f"{self.converted} page{'' if self.converted == 1 else 's'} converted, {self.refused} refused, "
                  f"{self.failed} failed in {time.monotonic() - self.start:.1f} s", file=sys.stderr, flush=True)


def _start_client(settings, threads, parts):
    """A client of the given scheduler, or of a local cluster of `threads`
    threads, with the cluster first, in `parts`; OSError with the reason
    when the scheduler cannot be reached."""
    import logging

    from distributed import Client, LocalCluster

    # The batch tells what went wrong itself: Dask's own reports of a lost
    # connection would come as tracebacks, some through loggers of other
    # modules that have no handler of their own.
    logging.getLogger().addHandler(logging.NullHandler())
    for name in list(logging.root.manager.loggerDict):
        if name == "distributed" or name.startswith("distributed."):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)

    if settings.scheduler is not None:
        try:
            parts.append(Client(settings.scheduler, timeout=CONNECT_SECONDS))
            return
        except (OSError, TimeoutError) as error:
            raise OSError(f"cannot reach the scheduler at {settings.scheduler}: {error}") from None
        except ValueError as error:  # not an address at all
            raise OSError(f"{settings.scheduler}: {error}") from None
    import signal

    per_process = min(settings.nthreads or threads, threads)
    processes = max(1, -(-threads // per_process))
    # Every server listens on this machine's loopback address only: the
    # scheduler, the workers and their HTTP endpoints.
    local = {"dashboard_address": "127.0.0.1:0", "worker_dashboard_address": "127.0.0.1:0",
             "silence_logs": logging.CRITICAL}
    if processes == 1:
        # One worker of many threads lives in this process: the threads
        # convert without the GIL, and no process is started and no module
        # imported again.
        parts.append(LocalCluster(n_workers=1, threads_per_worker=per_process, processes=False, **local))
    else:
        # Ctrl-C reaches this process only, which ends the batch in order (a
        # terminal sends it to every process of the group): the worker
        # processes start with it ignored, and a worker started again later
        # ignores it from its setup on. Their logs stay quiet too.
        os.environ["DASK_LOGGING__DISTRIBUTED"] = "error"
        handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            parts.append(LocalCluster(n_workers=processes, threads_per_worker=per_process, processes=True,
                                      host="127.0.0.1", preload=[_LOCAL_WORKER_SETUP], **local))
        finally:
            signal.signal(signal.SIGINT, handler)
    parts.append(Client(parts[0]))


# Run in each worker process of the local cluster as it starts.
_LOCAL_WORKER_SETUP = """
import signal

def dask_setup(worker):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
"""


class _Plan:
    """The files of a batch and how they go out in groups.

    Every input is looked at with stat only (its size for the grouping, its
    identity so that no output replaces an input); each is opened once, by
    the worker that converts it. Inputs that could claim one output name
    (the same name in OUTDIR but for the extension or pages' -pN) go into
    one group, in their order, so that the worker settles the claim as the
    tool does within one run."""

    def __init__(self, line, settings, threads):
        self.line = line
        self.limits = settings
        self.conversion = line.settings  # checked once here, sent to every group as they are
        self.threads = threads
        self.inputs = list(line.inputs)
        self.sizes, self.regular, self.input_ids = [], [], set()
        for path in self.inputs:
            try:
                status = os.stat(path)
            except (OSError, ValueError):
                self.sizes.append(0)
                self.regular.append(True)
                continue
            self.sizes.append(status.st_size)
            self.regular.append(os.path.stat.S_ISREG(status.st_mode))
            self.input_ids.add((status.st_dev, status.st_ino))
        keys = {}
        self.kin = {}  # the first input of a name key -> every input of that key, where more than one has it
        for index, path in enumerate(self.inputs):
            first = keys.setdefault(self._key(path), index)
            if first != index:
                self.kin.setdefault(first, [first]).append(index)
        del keys
        self.ahead = set()  # inputs beyond `next` already sent with their kin
        self.sent = 0
        self.next = 0
        self.seconds_per_file = None

    def _key(self, path):
        name = self.line.outputs_for(path)[0]
        stem = name[: name.rfind(".")] if "." in os.path.basename(name) else name
        # Every page suffix goes: "a-p1" (pages "a-p1-p1", "a-p1-p2") and
        # "a-p1-p2" claim one name, and both are "a".
        return re.sub(r"(-p[0-9]+)+$", "", stem)

    def learn(self, seconds, files):
        """A group of `files` took `seconds` on its worker: later groups are sized from it."""
        if files and seconds > 0:
            rate = seconds / files
            known = self.seconds_per_file
            self.seconds_per_file = rate if known is None else 0.7 * known + 0.3 * rate

    def _target(self):
        # Until a group has come back, small groups; then about GROUP_SECONDS
        # of work, but never so many files that some threads would stay idle
        # at the end.
        if self.seconds_per_file is None:
            files = 8
        else:
            files = int(GROUP_SECONDS / max(self.seconds_per_file, 1e-6))
        spread = -(-(len(self.inputs) - self.sent) // (2 * self.threads))
        return max(1, min(files, self.limits.group_files, spread))

    def next_group(self):
        """The next group's inputs (places in the batch), or None when none is left."""
        target, members, size = self._target(), [], 0
        while self.next < len(self.inputs) and len(members) < target:
            index = self.next
            self.next += 1
            if index in self.ahead:
                self.ahead.discard(index)
                continue
            bundle = self.kin.get(index, [index])
            bundle_size = sum(self.sizes[i] for i in bundle)
            if members and size + bundle_size > self.limits.group_bytes:
                self.next -= 1
                break
            members += bundle
            self.ahead.update(bundle[1:])
            size += bundle_size
        self.sent += len(members)
        return members or None

    def task_arguments(self, members, place):
        """What the worker needs for a group, and what each output held before."""
        inputs, outputs, protected, before = [], [], [], []
        for index in members:
            path = self.inputs[index]
            names = self.line.outputs_for(path)
            if not self.line.fixed_format and not self.regular[index]:
                names = names[:1]  # as the tool: a stream's output is a BMP
            states = [_state(name) for name in names]
            protected += [place(name) for name, state in zip(names, states)
                          if state is not None and state[:2] in self.input_ids]
            inputs.append(place(path))
            outputs.append(place(names[0]) if len(names) == 1 else "")
            before.append((names, states))
        return (inputs, outputs, place(self.line.output_dir), self.conversion, protected), before


def _written_since(names, states, credited):
    """The output among `names` that was put in place since `states` and is
    not in `credited`, or None; the one found joins `credited`, so that an
    output that two inputs of a group could claim counts for one of them."""
    for name, state in zip(names, states):
        now = _state(name)
        if now is not None and now != state and name not in credited:
            credited.add(name)
            return name
    return None


def run(argv):
    """The batch for `argv` (without the program name); returns the exit status."""
    try:
        settings, words, wants_help = _own_options(argv)
        if wants_help:
            print(USAGE)
            return EXIT_CONVERTED
        try:
            line = _tool_command_line.parse_batch_command_line(words)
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
    if not line.inputs:
        return EXIT_CONVERTED

    threads = line.jobs or os.cpu_count() or 1
    state = {"status": EXIT_CONVERTED, "files": 0, "converted": 0}
    parts = []  # the local cluster, if any, and the client
    try:
        try:
            _start_client(settings, min(threads, len(line.inputs)), parts)
        except OSError as error:
            console.message(str(error))
            return EXIT_NOT_WRITTEN
        return _convert(parts[-1], settings, line, console, state)
    except KeyboardInterrupt:
        import signal

        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C does not break the shutdown
        console.clear()  # the bar goes; this line alone stays
        print(f"tonecut.batch: interrupted: {state['converted']} of {len(line.inputs)} files converted",
              file=sys.stderr, flush=True)
        return EXIT_INTERRUPTED
    finally:
        import contextlib

        for part in reversed(parts):  # the client before its cluster
            with contextlib.suppress(Exception):
                part.close(timeout=CONNECT_SECONDS)


def _convert(client, settings, line, console, state):
    import asyncio
    from concurrent.futures import CancelledError

    from distributed import wait

    place = (lambda path: path) if settings.scheduler is None else os.path.abspath

    def cluster_threads():
        """The threads of the cluster's workers now; None when the scheduler does not answer."""
        try:
            return sum(client.nthreads(callback_timeout=SCHEDULER_SILENT_SECONDS).values())
        except Exception:
            return None

    threads, counted, idle_since = max(1, cluster_threads() or 0), time.monotonic(), None
    plan = _Plan(line, settings, threads)
    console.begin(len(plan.inputs))

    def finish(index, status, messages, output, converted, refused, failed):
        name = _printable(plan.inputs[index])
        for message in messages:
            console.message(f"{name}: {message}")
        if status == EXIT_CONVERTED:
            state["converted"] += 1
            if line.verbose:
                console.message(f"{name} -> {_printable(output)}")
        state["status"] = max(state["status"], status)
        state["files"] += 1
        console.file_ended(converted, refused, failed)

    def settle(members, before, reason):
        """A group whose record never came: what is in place was converted, the rest failed."""
        credited = set()
        for index, (names, states) in zip(members, before):
            written = _written_since(names, states, credited)
            if written is not None:
                finish(index, EXIT_CONVERTED, [], written, 1, 0, 0)
            else:
                finish(index, EXIT_NOT_WRITTEN, [reason], "", 0, 0, 1)

    in_flight = {}
    try:
        while True:
            # At most two groups a thread of the cluster wait at the scheduler: a
            # collection of millions of files needs no more memory there than a
            # small one. Workers may come and go: counted once a second.
            ended = None  # why the batch ends before every group came back
            if client.status != "running":
                ended = "the scheduler was lost"
            elif time.monotonic() - counted > 1:
                counted = time.monotonic()
                now = cluster_threads()
                if now is None:
                    ended = "the scheduler was lost"
                elif now == 0:
                    # No worker to run the groups: the batch waits a while for one
                    # to join, and ends rather than hang.
                    idle_since = idle_since or counted
                    if counted - idle_since > NO_WORKER_SECONDS:
                        ended = f"no worker at the scheduler for {NO_WORKER_SECONDS:g} s"
                else:
                    threads, idle_since = now, None
            while ended is None and len(in_flight) < 2 * threads:
                members = plan.next_group()
                if members is None:
                    break
                arguments, before = plan.task_arguments(members, place)
                future = client.submit(convert_group, *arguments, pure=False)
                in_flight[future] = (members, before)
            if ended is None and not in_flight:
                break
            done = set()
            if ended is None:
                try:
                    done, _ = wait(list(in_flight), timeout=0.5, return_when="FIRST_COMPLETED")
                except (TimeoutError, asyncio.TimeoutError):  # none ended within the half second
                    pass
                except CancelledError:  # nothing cancels groups but the loss of the scheduler
                    pass
                if client.status != "running" or any(future.status == "cancelled" for future in in_flight):
                    ended = "the scheduler was lost"
            if ended is not None:
                reason = f"not converted: {ended}"
                for members, before in in_flight.values():
                    settle(members, before, reason)
                in_flight.clear()
                while True:
                    members = plan.next_group()
                    if members is None:
                        break
                    for index in members:
                        finish(index, EXIT_NOT_WRITTEN, [reason], "", 0, 0, 1)
                console.end()
                print(f"tonecut.batch: {ended}: {state['converted']} of {len(plan.inputs)} files converted, the "
                      f"others not", file=sys.stderr, flush=True)
                return EXIT_NOT_WRITTEN
            for future in done:
                members, before = in_flight.pop(future)
                try:
                    seconds, results = future.result()
                except Exception as error:  # its workers died every time, or tonecut is missing there
                    settle(members, before, f"not converted: the task failed: {type(error).__name__}: {error}")
                else:
                    plan.learn(seconds, len(members))
                    for index, result in zip(members, results):
                        finish(index, *result)
                future.release()
            console.draw()
        console.end()
        return state["status"]
    except KeyboardInterrupt:
        # The files of the groups in work whose outputs are in place count as
        # converted in the one line that tells the interruption.
        credited = set()
        state["converted"] += sum(_written_since(names, states, credited) is not None
                                  for _, before in in_flight.values() for names, states in before)
        raise


def main():
    sys.exit(run(sys.argv[1:]))


if __name__ == "__main__":
    main()
