"""A test's code run in a child interpreter, for knobs the module reads once when it is loaded."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def json_of_child(code, **env):
    """What `code` prints as JSON, run by a fresh interpreter with this folder as its first argument
    and `env` added to the environment."""
    full = dict(os.environ, **{name: str(value) for name, value in env.items()})
    out = subprocess.run([sys.executable, "-c", code, HERE], env=full, check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)
