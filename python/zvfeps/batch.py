"""Many files converted through the module on a Dask cluster.

``convert(inputs, out_dir, to="png", client=None)`` converts each input as
``zveps convert`` does, each task running the host library's convert on
whichever worker takes it: the outputs, their names, the rules they are
written by and the reasons of failures are zveps convert's. With no
client, a local cluster of worker processes on this machine is started for
the call (``workers`` of them, one thread each) and shut down after it;
``client`` may be a ``dask.distributed.Client`` or a scheduler's address.
Failures are reported, not raised: the result is a Results table with one
row per input (see zvfeps.Result), in the inputs' order. A batch always
ends: once the cluster has had no worker for ``no_worker_timeout`` seconds
(NO_WORKER_TIMEOUT, 30, unless told), because every worker is gone or ended
at its first task for want of the package, the files not yet done fail
with -104 and that reason.

A script that starts a local cluster calls this under
``if __name__ == "__main__":``, since the cluster's worker processes import
the script again; a call outside one raises RuntimeError at once.

Across machines, with Dask's own commands (the scheduler listens on
port 8786 unless told otherwise):

    # on the scheduler's machine
    dask scheduler
    # on each worker machine: the module files and this package installed
    # (cmake --install), or PYTHONPATH and ZVFEPS_MODULE_DIR set
    dask worker tcp://SCHEDULER:8786 --nworkers 8 --nthreads 1
    # anywhere that sees the scheduler (tests/python/test_batch.py does all three
    # on this machine, over the loopback address)
    python3 -m zvfeps convert --to png -o /shared/out --scheduler tcp://SCHEDULER:8786 *.eps

The inputs and the output directory are paths as the workers see them: a
file system that every worker mounts at the same place. (``dask-scheduler``
and ``dask-worker`` are the same commands under their older names.)
"""

import ast
import os
import sys
import time
from collections import OrderedDict

from . import _native
from ._records import Result, Results

TARGETS = _native.FILE_WORDS

# Seconds a batch waits while the cluster has no worker at all (every one
# gone, or ended at its first task for want of the package) before the
# files not yet done fail; a worker that comes back within them carries on.
NO_WORKER_TIMEOUT = 30.0
# How often the scheduler is asked for its workers while tasks are left,
# and how often the tasks are looked at in between.
_POLL = 0.25
_GLANCE = 0.005
# Tasks a worker is given, each of several files: enough that the last
# ones spread over the workers, few enough that a task's own cost is
# small beside its files'.
TASKS_PER_WORKER = 4


def _group_key(path):
    """Inputs that may be given one output name go to one task, where the
    library refuses all but the first of them as zveps convert does: the
    name's part before its first dot, which any two names that become the
    same output share."""
    return os.path.basename(os.fspath(path)).split(".", 1)[0]


def plan(inputs, tasks):
    """The inputs as about tasks lists of (position, path), each of whole
    groups and of no more files than an even share, unless one group is
    more, in the order of their first input."""
    groups = OrderedDict()
    for position, path in enumerate(inputs):
        groups.setdefault(_group_key(path), []).append((position, os.fspath(path)))
    share = -(-len(inputs) // max(tasks, 1))
    planned = []
    for group in groups.values():
        if not planned or len(planned[-1]) + len(group) > share:
            planned.append([])
        planned[-1].extend(group)
    return planned


def convert_group(paths, out_dir, to, read_buffer=None):
    """One task, on a worker: the library's convert of paths, on one thread
    (the worker's processes are the batch's parallelism). Never raises: a
    failure of the whole run is a row of each file."""
    import zvfeps

    try:
        return list(zvfeps.convert(paths, out_dir, to=to, jobs=1, read_buffer=read_buffer))
    except zvfeps.ZvfepsError as error:
        return [Result(path, None, False, _native.STATUS_OUTPUT_FAILED, error.reason, error.path)
                for path in paths]


def _await(client, futures, no_worker_timeout):
    """Waits until every task is done, or the cluster has had no worker for
    no_worker_timeout seconds; gives whether it ended for want of workers."""
    alone_since = None
    asked = time.monotonic()
    while not all(future.done() for future in futures):
        time.sleep(_GLANCE)
        now = time.monotonic()
        if now - asked < _POLL:
            continue
        asked = now
        if client.scheduler_info().get("workers"):
            alone_since = None
        elif alone_since is None:
            alone_since = now
        elif now - alone_since > no_worker_timeout:
            return True
    return False


def _run(client, inputs, out_dir, to, read_buffer, no_worker_timeout):
    """The tasks of the inputs, and each task's rows. A task that failed on the cluster itself (its
    worker died on it, or could not import the package), or that no worker
    was left to run, is a failure of its files like any other: -104, with
    the reason."""
    workers = len(client.scheduler_info().get("workers", ())) or 1
    groups = plan(inputs, workers * TASKS_PER_WORKER)
    futures = client.map(convert_group, [[path for _, path in group] for group in groups],
                         out_dir=out_dir, to=to, read_buffer=read_buffer, pure=False)
    stranded = _await(client, futures, no_worker_timeout)
    if stranded:
        client.cancel([future for future in futures if not future.done()])
    answers = []
    for group, future in zip(groups, futures):
        if future.status == "finished":
            answers.append(future.result())
            continue
        if future.status == "error":
            reason = "the task failed on the cluster: %r" % (future.exception(),)
        else:
            reason = ("no worker of the cluster ran it: none was left for %g s (a worker "
                      "that cannot import zvfeps ends at its first task)" % no_worker_timeout)
        answers.append([Result(path, None, False, _native.STATUS_OUTPUT_FAILED, reason, path)
                        for _, path in group])
    return groups, answers


def _under_main_guard(tree, line):
    """Whether line of the module tree lies in an ``if __name__ ==
    "__main__":`` block."""
    for node in ast.walk(tree):
        if not isinstance(node, ast.If) or not isinstance(node.test, ast.Compare):
            continue
        sides = [node.test.left] + list(node.test.comparators)
        names = {side.id for side in sides if isinstance(side, ast.Name)}
        texts = {side.value for side in sides if isinstance(side, ast.Constant)}
        if names == {"__name__"} and texts == {"__main__"} and \
                node.body[0].lineno <= line <= node.body[-1].end_lineno:
            return True
    return False


def _check_main_guard():
    """A local cluster's worker processes start by importing the main
    script again: one that calls this at its top level, outside an
    ``if __name__ == "__main__":`` block, would start clusters without end.
    Such a call is refused at once, saying what to add."""
    main = sys.modules.get("__main__")
    script = getattr(main, "__file__", None)
    frame = sys._getframe(1)
    while frame is not None and frame.f_globals is not getattr(main, "__dict__", None):
        frame = frame.f_back
    if script is None or frame is None or frame.f_code.co_name != "<module>":
        return
    try:
        with open(script, "rb") as file:
            tree = ast.parse(file.read())
    except (OSError, SyntaxError, ValueError):
        return
    if not _under_main_guard(tree, frame.f_lineno):
        raise RuntimeError(
            "zvfeps.batch.convert starts a local cluster of worker processes, which import "
            "%s again: put the call under 'if __name__ == \"__main__\":' (or give it a "
            "client)" % script)


def convert(inputs, out_dir, to="png", client=None, workers=None, read_buffer=None,
            no_worker_timeout=NO_WORKER_TIMEOUT):
    """Converts inputs into out_dir on Dask (see the module's text); gives
    Results. A folder the library will not write into raises ZvfepsError
    before any task starts. Once the cluster has had no worker for
    no_worker_timeout seconds, the files not yet done fail, each with its
    row, and the call returns."""
    import zvfeps
    from dask.distributed import Client, LocalCluster

    if to not in TARGETS:
        raise ValueError("to must be one of %s, not %r" % (", ".join(TARGETS), to))
    if client is None:
        _check_main_guard()
    inputs = list(inputs)
    # The library's answer about the folder, given once here, not per task.
    zvfeps.convert([], out_dir, to=to)
    groups, answers = [], []
    if inputs:
        if client is None:
            count = workers or min(len(inputs), os.cpu_count() or 1)
            # Loopback only, no dashboard: a cluster for this call alone.
            with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                              host="127.0.0.1", dashboard_address=None) as cluster, \
                    Client(cluster) as local:
                groups, answers = _run(local, inputs, out_dir, to, read_buffer,
                                       no_worker_timeout)
        elif isinstance(client, str):
            with Client(client) as remote:
                groups, answers = _run(remote, inputs, out_dir, to, read_buffer,
                                       no_worker_timeout)
        else:
            groups, answers = _run(client, inputs, out_dir, to, read_buffer, no_worker_timeout)
    rows = [None] * len(inputs)
    for group, answer in zip(groups, answers):
        for (position, _), result in zip(group, answer):
            rows[position] = result
    return Results(rows)
