"""The wheel's platform tag: the package is plain Python over ctypes, but a
wheel made with the module files in it runs only where they do, so it is a
platform wheel, tagged py3-none-<platform>, with its files at its root."""

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: an install from the folder itself
    bdist_wheel = None


class PlatformDistribution(Distribution):
    def has_ext_modules(self):
        # The module files are native code, though no extension is built.
        return True


commands = {}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            # No Python ABI is used: ctypes binds the files at run time.
            return "py3", "none", super().get_tag()[2]

    commands["bdist_wheel"] = PlatformWheel

setup(distclass=PlatformDistribution, cmdclass=commands)
