"""Many files converted through the module on a Dask cluster.

``convert(inputs, out_dir, to="png", client=None)`` converts each input as
``zveps convert`` does, each task running the host library's convert on
whichever worker takes it: the outputs, their names, the rules they are
written by and the reasons of failures are zveps convert's. With no
client, a local cluster of worker processes on this machine is started for
the call (``workers`` of them, one thread each) and shut down after it;
``client`` may be a ``dask.distributed.Client`` or a scheduler's address.
Failures are reported, not raised: the result is a Results table with one
row per input (see zvfeps.Result), in the inputs' order.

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

import os
from collections import OrderedDict

from . import _native
from ._records import Result, Results

TARGETS = _native.FILE_WORDS


def _group_key(path):
    """Inputs that may be given one output name go to one task, where the
    library refuses all but the first of them as zveps convert does: the
    name's part before its first dot, which any two names that become the
    same output share."""
    return os.path.basename(os.fspath(path)).split(".", 1)[0]


def plan(inputs):
    """The inputs in groups, one task each, in the order of their first input."""
    groups = OrderedDict()
    for position, path in enumerate(inputs):
        groups.setdefault(_group_key(path), []).append((position, os.fspath(path)))
    return list(groups.values())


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


def _run(client, groups, out_dir, to, read_buffer):
    """Each group's rows. A task that failed on the cluster itself (its
    worker died on it, or could not import the package) is a failure of its
    files like any other: -104, with Dask's reason."""
    from dask.distributed import wait

    futures = client.map(convert_group, [[path for _, path in group] for group in groups],
                         out_dir=out_dir, to=to, read_buffer=read_buffer, pure=False)
    wait(futures)
    answers = []
    for group, future in zip(groups, futures):
        if future.status == "finished":
            answers.append(future.result())
        else:
            reason = "the task failed on the cluster: %r" % (future.exception(),)
            answers.append([Result(path, None, False, _native.STATUS_OUTPUT_FAILED, reason, path)
                            for _, path in group])
    return answers


def convert(inputs, out_dir, to="png", client=None, workers=None, read_buffer=None):
    """Converts inputs into out_dir on Dask (see the module's text); gives
    Results. A folder the library will not write into raises ZvfepsError
    before any task starts."""
    import zvfeps
    from dask.distributed import Client, LocalCluster

    if to not in TARGETS:
        raise ValueError("to must be one of %s, not %r" % (", ".join(TARGETS), to))
    # The library's answer about the folder, given once here, not per task.
    zvfeps.convert([], out_dir, to=to)
    groups = plan(inputs)
    answers = []
    if groups:
        if client is None:
            count = workers or min(len(groups), os.cpu_count() or 1)
            # Loopback only, no dashboard: a cluster for this call alone.
            with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                              host="127.0.0.1", dashboard_address=None) as cluster, \
                    Client(cluster) as local:
                answers = _run(local, groups, out_dir, to, read_buffer)
        elif isinstance(client, str):
            with Client(client) as remote:
                answers = _run(remote, groups, out_dir, to, read_buffer)
        else:
            answers = _run(client, groups, out_dir, to, read_buffer)
    rows = [None] * len(inputs)
    for group, answer in zip(groups, answers):
        for (position, _), result in zip(group, answer):
            rows[position] = result
    return Results(rows)
