"""Builds the extension with the project's CMake build and installs the module file."""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = ROOT / "build-pip"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVESK_TESTS=OFF", "-DVESK_BENCH=OFF",
            "-DVESK_EXAMPLES=OFF",
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "vesk_py",
                               "-j", str(os.cpu_count() or 2)])
        built = next((build_dir / "python").glob("vesk*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    ext_modules=[Extension("vesk", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
