"""Many files converted through the module on a Dask cluster.

``convert(inputs, out_dir, to="png", client=None)`` converts each input as
``zveps convert`` does, one Dask task per file, each task loading (or, for
``to="eps"``, saving) its file through the module on whichever worker runs
it; the outputs are byte for byte those of ``zveps convert``. With no
client, a local cluster of worker processes on this machine is started for
the call (``workers`` of them, one thread each) and shut down after it;
``client`` may be a ``dask.distributed.Client`` or a scheduler's address.
Failures are reported, not raised: the result is a Results table with one
row per input (input, output, status, reason), status 1 for a file
converted, the module's status (or the host's, -101 to -104) for one that
was not.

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

from ._native import HOST_STATUS_INPUT_DAMAGED, HOST_STATUS_OUTPUT_FAILED, STATUS_OK

TARGETS = ("png", "pgm", "eps")


class Result:
    __slots__ = ("input", "output", "status", "reason")

    def __init__(self, input, output, status, reason):
        self.input = input
        self.output = output
        self.status = status
        self.reason = reason

    @property
    def ok(self):
        return self.status == STATUS_OK

    def as_dict(self):
        return {name: getattr(self, name) for name in self.__slots__}

    def __repr__(self):
        return "Result(%r, %r, %r, %r)" % (self.input, self.output, self.status, self.reason)


class Results(list):
    """One Result per input, in the inputs' order."""

    @property
    def failures(self):
        return [result for result in self if not result.ok]

    def table(self):
        """The results as text, one line per file."""
        lines = ["status  input -> output (reason)"]
        for result in self:
            target = result.output if result.ok else "-"
            line = "%6d  %s -> %s" % (result.status, result.input, target)
            if not result.ok:
                line += " (%s)" % result.reason
            lines.append(line)
        lines.append("%d converted, %d failed" % (len(self) - len(self.failures),
                                                  len(self.failures)))
        return "\n".join(lines)


def _stem(path):
    base = os.path.basename(path)
    dot = base.rfind(".")
    return base[:dot] if dot > 0 else base


def plan(inputs, out_dir, to):
    """(input, output, refusal) for each input in order: refusal is None, or
    the reason why an input that would take an output name another input
    already has is not converted (rather than overwrite the first)."""
    if to not in TARGETS:
        raise ValueError("to must be png, pgm or eps, not %r" % (to,))
    entries, taken = [], set()
    for source in inputs:
        source = os.fspath(source)
        output = os.path.join(out_dir, _stem(source) + "." + to)
        refusal = "another input also becomes " + output if output in taken else None
        taken.add(output)
        entries.append((source, output, refusal))
    return entries


def convert_one(source, output, to, read_buffer=None):
    """One file, on a worker: (status, reason). Never raises."""
    import zvfeps
    from zvfeps import _output

    try:
        _output.convert_file(source, output, to, read_buffer or zvfeps.DEFAULT_READ_BUFFER)
    except zvfeps.ZvfepsError as error:
        return error.status, str(error)
    except Exception as error:  # reported in the table, as zveps reports it on its line
        return HOST_STATUS_INPUT_DAMAGED, "%s: %s" % (source, error)
    return STATUS_OK, "converted"


def _run(client, tasks, to, read_buffer):
    """(status, reason) of each task. A task that failed on the cluster
    itself (its worker died on it, or could not import the package) is a
    failure of its file like any other: -104, with Dask's reason."""
    from dask.distributed import wait

    sources = [source for source, _ in tasks]
    outputs = [output for _, output in tasks]
    futures = client.map(convert_one, sources, outputs, to=to, read_buffer=read_buffer,
                         pure=False)
    wait(futures)
    answers = []
    for source, future in zip(sources, futures):
        if future.status == "finished":
            answers.append(future.result())
        else:
            answers.append((HOST_STATUS_OUTPUT_FAILED, "%s: the task failed on the cluster: %r"
                            % (source, future.exception())))
    return answers


def convert(inputs, out_dir, to="png", client=None, workers=None, read_buffer=None):
    """Converts inputs into out_dir (see the module's text); gives Results."""
    from dask.distributed import Client, LocalCluster

    if not os.path.isdir(out_dir):
        raise NotADirectoryError(out_dir)
    entries = plan(inputs, out_dir, to)
    tasks = [(source, output) for source, output, refusal in entries if refusal is None]
    answers = []
    if tasks:
        if client is None:
            count = workers or min(len(tasks), os.cpu_count() or 1)
            # Loopback only, no dashboard: a cluster for this call alone.
            with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                              host="127.0.0.1", dashboard_address=None) as cluster, \
                    Client(cluster) as local:
                answers = _run(local, tasks, to, read_buffer)
        elif isinstance(client, str):
            with Client(client) as remote:
                answers = _run(remote, tasks, to, read_buffer)
        else:
            answers = _run(client, tasks, to, read_buffer)
    answers = iter(answers)
    results = Results()
    for source, output, refusal in entries:
        if refusal is not None:
            results.append(Result(source, None, HOST_STATUS_OUTPUT_FAILED, refusal))
        else:
            status, reason = next(answers)
            results.append(Result(source, output if status == STATUS_OK else None, status,
                                  reason))
    return results
