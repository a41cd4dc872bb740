"""Batch conversion on Dask: a local cluster of two worker processes, a
client's cluster, and the command line with --scheduler; every output the
same bytes as zveps convert's, every failure a row of the table."""

import contextlib
import glob
import os
import shutil
import stat
import subprocess
import sys
import threading

import pytest
from PIL import Image

from zvfeps import batch
from conftest import HOST_FIXTURES, PREVIEWS, RASTER, zveps


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, rasters):
    """20 EPS files of every road and depth, and one the module does not read."""
    folder = tmp_path_factory.mktemp("inputs")
    # A preview of each depth and road; the TIFF filter's own table has many more.
    files = sorted(os.path.join(PREVIEWS, name + ".eps") for name in (
        "gs-cmyk-lzw", "gs-g4-mono", "gs-gray8", "gs-lzw-mono", "tiff4-mono", "tiff6p-rgb",
        "tiff6u-palette8", "tiff6u-rgb", "user-grey4-white", "user-palette4-be", "wmf-gray8",
        "wmf-mono", "wmf-rgb"))
    files += sorted(glob.glob(os.path.join(HOST_FIXTURES, "*.eps")))[:2]
    files += sorted(rasters.values())
    assert len(files) == 20
    bad = folder / "not-eps.eps"
    bad.write_bytes(b"%!PS-Adobe-3.0\n% nothing drawn here, no raster at all\nshowpage\n")
    return files, str(bad)


def _zveps_convert(files, to, out):
    out.mkdir()
    zveps("convert", "--to", to, "-o", str(out), "-j", "2", *files)
    return out


def _same_outputs(results, expected_dir):
    for result in results:
        expected = expected_dir / os.path.basename(result.output)
        with open(result.output, "rb") as ours:
            assert ours.read() == expected.read_bytes(), result.input


def test_local_cluster_of_two_processes_matches_zveps_convert(inputs, tmp_path):
    files, bad = inputs
    expected = _zveps_convert(files, "png", tmp_path / "zveps")
    out = tmp_path / "out"
    out.mkdir()
    results = batch.convert(files + [bad], str(out), to="png", workers=2)
    assert [result.input for result in results] == files + [bad]
    assert [result.status for result in results] == [1] * 20 + [0]
    failed = results.failures
    assert len(failed) == 1 and failed[0].output is None
    # The way forward names the output folder: zveps is given the same one.
    refused = zveps("convert", "--to", "png", "-o", str(out), bad, check=False)
    assert refused.stderr.decode().startswith("zveps: %s\n" % failed[0].line)
    assert failed[0].line in results.table()
    _same_outputs(results[:20], expected)
    assert sorted(os.listdir(out)) == sorted(os.listdir(expected))


@pytest.fixture(scope="module")
def cluster():
    from dask.distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as running:
        yield running


@pytest.mark.parametrize("to", ["pgm", "eps"])
def test_a_client_s_cluster_converts_to_pgm_and_eps(inputs, cluster, tmp_path, to):
    from dask.distributed import Client

    files, _ = inputs
    if to == "eps":
        # Saving takes images: the PNG files zveps made of the inputs.
        files = sorted(str(path) for path in _zveps_convert(files[:8], "png", tmp_path / "png")
                       .iterdir())
        Image.new("RGB", (3, 3)).save(tmp_path / "png" / "broken.png")
        with open(tmp_path / "png" / "broken.png", "r+b") as file:
            file.truncate(40)
        files.append(str(tmp_path / "png" / "broken.png"))
    expected = tmp_path / "zveps"
    expected.mkdir()
    theirs = zveps("convert", "--to", to, "-o", str(expected), *files, check=False)
    out = tmp_path / "out"
    out.mkdir()
    with Client(cluster) as client:
        results = batch.convert(files, str(out), to=to, client=client)
    ok = [result for result in results if result.ok]
    _same_outputs(ok, expected)
    assert sorted(os.listdir(out)) == sorted(os.listdir(expected))
    if to == "eps":
        assert [result.input for result in results.failures] == [files[-1]]
        assert "zveps: %s\n" % results.failures[0].line in theirs.stderr.decode()


@contextlib.contextmanager
def _dask_s_commands(tmp_path, environment=None):
    """A scheduler and two worker processes started with Dask's own commands,
    as on machines of their own, all on the loopback address; the workers
    in environment (and then in a folder of their own, since python3 -m
    puts the current folder on the path). Gives the scheduler's address."""
    scheduler_file = tmp_path / "scheduler.json"
    dask = [sys.executable, "-m", "dask"]
    logs = open(tmp_path / "dask.log", "wb")
    started = [subprocess.Popen(dask + ["scheduler", "--host", "127.0.0.1", "--port", "0",
                                        "--no-dashboard", "--scheduler-file",
                                        str(scheduler_file)], stdout=logs, stderr=logs)]
    try:
        started.append(subprocess.Popen(
            dask + ["worker", "--scheduler-file", str(scheduler_file), "--nworkers", "2",
                    "--nthreads", "1", "--host", "127.0.0.1", "--no-dashboard"],
            stdout=logs, stderr=logs, env=environment,
            cwd=None if environment is None else tmp_path))
        from dask.distributed import Client

        with Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            yield client.scheduler.address
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(timeout=60)
        logs.close()


@pytest.fixture
def dask_commands(tmp_path):
    with _dask_s_commands(tmp_path) as address:
        yield address


def test_a_cluster_whose_workers_all_end_ends_the_batch_with_a_row_per_file(inputs, tmp_path):
    # Workers that cannot import the package end at their first task, and
    # none is left: the files fail once the cluster has had none for 1 s.
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    files, _ = inputs
    out = tmp_path / "out"
    out.mkdir()
    with _dask_s_commands(tmp_path, environment) as address:
        results = batch.convert(files[:5], str(out), to="pgm", client=address,
                                no_worker_timeout=1)
    assert [result.status for result in results] == [-104] * 5
    assert all("no worker of the cluster ran it" in result.reason or
               "failed on the cluster" in result.reason for result in results), results.table()
    assert os.listdir(out) == []


def test_command_line_runs_on_a_cluster_of_dask_s_own_commands(inputs, dask_commands,
                                                               tmp_path):
    files, bad = inputs
    out = tmp_path / "out"
    out.mkdir()
    done = subprocess.run([sys.executable, "-m", "zvfeps", "convert", "--to", "png", "-o",
                           str(out), "--scheduler", dask_commands, *files[:6], bad],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert "6 converted, 1 failed" in done.stdout
    expected = _zveps_convert(files[:6], "png", tmp_path / "zveps")
    assert sorted(os.listdir(out)) == sorted(os.listdir(expected))
    for name in os.listdir(out):
        assert (out / name).read_bytes() == (expected / name).read_bytes()


def test_the_plan_gives_few_tasks_and_keeps_names_that_may_meet_in_one():
    inputs = ["in/%s%d.eps" % (kind, i) for i in range(10) for kind in ("a", "b")]
    inputs += ["other/a3.eps", "more/a3.x.eps"]
    tasks = batch.plan(inputs, 4)
    assert len(tasks) == 4
    assert sorted(position for task in tasks for position, _ in task) == list(range(22))
    [task] = [task for task in tasks if (2 * 3, "in/a3.eps") in task]
    assert {(20, "other/a3.eps"), (21, "more/a3.x.eps")} <= set(task)


def test_two_inputs_of_one_output_name_refuse_the_second(cluster, tmp_path, rasters):
    from dask.distributed import Client

    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(rasters["depth4"], other / "depth8.eps")
    inputs = [rasters["depth8"], rasters["depth24"], str(other / "depth8.eps")]
    out = tmp_path / "out"
    out.mkdir()
    with Client(cluster) as client:
        results = batch.convert(inputs, str(out), to="pgm", client=client)
    theirs = zveps("convert", "--to", "pgm", "-o", str(out), *inputs, check=False)
    assert [result.ok for result in results] == [True, True, False]
    assert "zveps: %s\n" % results[2].line in theirs.stderr.decode()


def test_a_task_that_fails_on_the_cluster_is_a_row_of_the_table(inputs, cluster, tmp_path,
                                                                 monkeypatch):
    from dask.distributed import Client

    def dies(paths, out_dir, to, read_buffer=None):
        raise MemoryError("worker gone")

    # The function travels to the workers by value, so they run this one.
    monkeypatch.setattr(batch, "convert_group", dies)
    files, _ = inputs
    with Client(cluster) as client:
        results = batch.convert(files[:2], str(tmp_path), to="png", client=client)
    assert [result.status for result in results] == [-104, -104]
    assert "worker gone" in results[0].reason


def test_outputs_are_written_by_zveps_s_rules(cluster, tmp_path):
    """Outputs that stand as a device, a FIFO, a link, a file of two names,
    a 0600 file of another owner, and the input itself: written through
    and kept what they are, as zveps writes them, or refused."""
    from dask.distributed import Client

    out = tmp_path / "out"
    out.mkdir()
    names = ["device", "fifo", "link", "first", "kept"]
    inputs = []
    for name in names:
        shutil.copy(RASTER, tmp_path / (name + ".eps"))
        inputs.append(str(tmp_path / (name + ".eps")))
    # An EPS file under the output's own name: converting it would overwrite it.
    shutil.copy(RASTER, out / "self.pgm")
    inputs.append(str(out / "self.pgm"))
    expected = tmp_path / "expected"
    expected.mkdir()
    zveps("convert", "--to", "pgm", "-o", str(expected), inputs[0])
    pgm = (expected / "device.pgm").read_bytes()
    root = os.geteuid() == 0

    if root:
        os.mknod(out / "device.pgm", 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # /dev/null's
    else:
        os.symlink("/dev/null", out / "device.pgm")
    os.mkfifo(out / "fifo.pgm")
    got = []
    reader = threading.Thread(target=lambda: got.append((out / "fifo.pgm").read_bytes()))
    reader.start()
    (out / "real.pgm").write_bytes(b"old")
    os.chmod(out / "real.pgm", 0o640)
    os.symlink("real.pgm", out / "link.pgm")
    (out / "first.pgm").write_bytes(b"old")
    os.link(out / "first.pgm", out / "second.pgm")
    inode = os.stat(out / "first.pgm").st_ino
    (out / "kept.pgm").write_bytes(b"old")
    os.chmod(out / "kept.pgm", 0o600)
    owner = (1234, 5678) if root else (os.getuid(), os.getgid())
    os.chown(out / "kept.pgm", *owner)
    self_before = (out / "self.pgm").read_bytes()

    with Client(cluster) as client:
        results = batch.convert(inputs, str(out), to="pgm", client=client)
    reader.join(timeout=60)
    assert [result.ok for result in results] == [True] * 5 + [False], results.table()
    assert "is the same file as the input" in results[5].reason
    assert (out / "self.pgm").read_bytes() == self_before
    assert stat.S_ISCHR(os.stat(out / "device.pgm").st_mode)
    assert got == [pgm] and stat.S_ISFIFO(os.stat(out / "fifo.pgm").st_mode)
    assert os.path.islink(out / "link.pgm") and (out / "real.pgm").read_bytes() == pgm
    assert stat.S_IMODE(os.stat(out / "real.pgm").st_mode) == 0o640
    assert os.stat(out / "first.pgm").st_ino == inode and (out / "second.pgm").read_bytes() == pgm
    kept = os.stat(out / "kept.pgm")
    assert (stat.S_IMODE(kept.st_mode), kept.st_uid, kept.st_gid) == (0o600, *owner)
    assert (out / "kept.pgm").read_bytes() == pgm
    # Nothing left beside them.
    assert sorted(os.listdir(out)) == sorted(n + ".pgm" for n in names + ["real", "second", "self"])


@pytest.mark.parametrize("guarded", [False, True], ids=["unguarded", "guarded"])
def test_a_script_s_local_cluster_wants_the_main_guard_and_says_so_at_once(tmp_path, guarded):
    call = "print(batch.convert([%r], %r, to='pgm', workers=1).table())" % (RASTER, str(tmp_path))
    body = ("def main():\n    %s\n\n\nif __name__ == '__main__':\n    main()\n" % call
            if guarded else call + "\n")
    script = tmp_path / "script.py"
    script.write_text("from zvfeps import batch\n" + body)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=120)
    if guarded:
        assert done.returncode == 0 and "1 converted, 0 failed" in done.stdout, done.stderr
    else:
        assert done.returncode == 1 and done.stderr.count("\n") < 20
        assert "put the call under 'if __name__ == \"__main__\":'" in done.stderr
        assert not (tmp_path / "gradient-16x8.pgm").exists()
