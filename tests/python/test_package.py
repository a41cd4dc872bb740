"""The package as a package: the CMake project's version, a wheel of the
build's copy that says it and carries the type marker, and make wheel's
platform wheel, installed in a fresh venv, running on its own files."""

import glob
import os
import shutil
import subprocess
import sys
import zipfile

import zvfeps
from conftest import BUILD, RASTER, SOURCE, zveps


def test_the_version_is_the_project_s():
    assert zvfeps.__version__ == zveps("--version").stdout.decode().split()[1]


def test_a_wheel_of_the_build_s_copy_has_the_version_and_the_type_marker(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(BUILD + "/python", source)
    done = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation",
                           "--no-deps", "--no-index", "-w", str(tmp_path / "wheel"), str(source)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    [wheel] = (tmp_path / "wheel").iterdir()
    assert wheel.name.startswith("zvfeps-%s-" % zvfeps.__version__)
    names = zipfile.ZipFile(wheel).namelist()
    assert "zvfeps/py.typed" in names and "zvfeps/_version.py" in names


def test_the_wheel_installed_in_a_fresh_venv_runs_on_its_own_files(tmp_path):
    subprocess.run(["cmake", "--build", BUILD, "--target", "zv_wheel"], check=True,
                   capture_output=True, timeout=300)
    [wheel] = glob.glob(os.path.join(SOURCE, "build", "wheel", "zvfeps-*.whl"))
    assert wheel.endswith("-py3-none-linux_x86_64.whl")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True, timeout=120)
    python = str(venv / "bin" / "python")
    done = subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                           wheel], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    # No PYTHONPATH, no ZVFEPS_MODULE_DIR, another folder: every file the
    # process maps comes from the venv or the system, none from the build.
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "ZVFEPS_MODULE_DIR")}
    code = ("import sys, zvfeps, zvfeps.pillow\n"
            "print(zvfeps.__version__, zvfeps.load(sys.argv[1]).size)\n"
            "print(open('/proc/self/maps').read())\n")
    done = subprocess.run([python, "-c", code, RASTER], env=environment, cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    version, maps = done.stdout.split("\n", 1)
    assert version == "%s (16, 8)" % zvfeps.__version__
    mapped = {line.split()[-1] for line in maps.splitlines() if "/" in line}
    own = os.path.join(str(venv), "lib")
    assert any(path.startswith(own) and path.endswith("libzveps.so") for path in mapped)
    assert [path for path in mapped if path.startswith(SOURCE) and not path.startswith(own)] == []
