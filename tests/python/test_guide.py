"""Runs every ```python block of docs/guide.md, so the guide cannot drift from the module.

Blocks of one section (a level-2 heading) run in order in one namespace, the way a reader
would type them one after another, with `vesk` imported; each block is a test of its own, named by its section and
line. Blocks run with the project root as the working directory, so examples can read
`examples/data/sample.log`.
"""
import os
import re

import pytest

import vesk

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "docs", "guide.md")


def guide_blocks():
    """(section title, line, code) for each python block, in order."""
    blocks, section, code, start = [], "", None, 0
    with open(GUIDE, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if code is None:
                if line.startswith("## "):
                    section = line[3:].strip()
                elif line.strip() == "```python":
                    code, start = [], number + 1
            elif line.strip() == "```":
                blocks.append((section, start, "".join(code)))
                code = None
            else:
                code.append(line)
    assert code is None, f"docs/guide.md: the python block at line {start} is never closed"
    return blocks


BLOCKS = guide_blocks()
NAMESPACES = {}


def block_id(block):
    slug = re.sub(r"[^a-z0-9]+", "-", block[0].lower()).strip("-")
    return f"{slug}-line{block[1]}"


def test_guide_has_examples():
    assert len(BLOCKS) >= 10


@pytest.mark.parametrize("section,line,code", BLOCKS, ids=[block_id(b) for b in BLOCKS])
def test_guide_block(section, line, code, monkeypatch):
    monkeypatch.chdir(ROOT)
    namespace = NAMESPACES.setdefault(section, {"__name__": "guide", "vesk": vesk})
    # Pad so that tracebacks give the guide's own line numbers.
    exec(compile("\n" * (line - 1) + code, GUIDE, "exec"), namespace)


def test_token_table_matches_the_lexer():
    import subprocess
    import sys

    run = subprocess.run([sys.executable, os.path.join(ROOT, "docs", "token_table.py"), "--check"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
