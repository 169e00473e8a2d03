# The wheel of the Python module: the package folder as it is installed (the compiled _core with
# its type stubs), for this interpreter's version and platform. It reaches the server libraries
# the machine's package installs, found by the module's run path.
#   python3 setup.py bdist_wheel   (scripts/package.sh runs it in a copy of the installed folder)
import os

from setuptools import setup
from setuptools.dist import Distribution


class CompiledDistribution(Distribution):
    """A distribution with a compiled module: the wheel is tagged for this Python and platform."""

    def has_ext_modules(self):
        return True


setup(
    name="tallyra",
    version=os.environ["TALLYRA_VERSION"],
    description="Tallyra's classes from Python, late-bound",
    packages=["tallyra"],
    package_data={"tallyra": ["_core*.so", "*.pyi", "py.typed"]},
    python_requires="==" + os.environ["TALLYRA_PYTHON_VERSION"] + ".*",
    distclass=CompiledDistribution,
    zip_safe=False,
)
