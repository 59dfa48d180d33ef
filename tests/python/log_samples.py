"""Where the public log samples are: beside the checkout (../shared/data/loghub), or in a data
folder above it. Tests that read them skip or narrow where neither is present."""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def loghub():
    """The folder of the public log samples, or None when this checkout has none beside it."""
    for up in HERE.parents:
        for candidate in (up / "shared" / "data" / "loghub", up / "data" / "loghub"):
            if candidate.is_dir():
                return candidate
    return None
