"""The package as a package: the CMake project's version, and a wheel of
the build's copy that says it and carries the type marker."""

import shutil
import subprocess
import sys
import zipfile

import zvfeps
from conftest import BUILD, zveps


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
