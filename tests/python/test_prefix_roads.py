"""A first match near the start of a large input is settled from a prefix, whose cut reads only the
strings that open before it: find and is_match must be scan's first match and its presence, with
strings that open inside the prefix and close far past it, apostrophes, and quotes far away or
nowhere past the prefix, as str and as bytes."""
import random

import vesk

PATTERNS = [r"\I", r"\W \N", r"\N", r'"port" \N', r"\T", r"\Q \N"]


def texts():
    rng = random.Random(5)
    heads = ["from 10.1.2.3 port 22\n", 'x "a\nb 10.0.0.1" 7\n', "don't 1.2.3.4 'q' 5\n",
             '"open string 9\n' + "line 1\n" * 200, "2024-05-01T10:00:00Z \"q 1\" 3\n"]
    bodies = ["word 12 other\n", 'k = "v 1"\n', "it's 3\n", "a 'b' 4\n", "plain line\n"]
    out = []
    for head in heads:
        for body in bodies:
            for far in ("", '"', "'", '"x 1.2.3.4 5"\n'):
                n = rng.choice([3000, 20000, 150000])
                text = head + body * (n // len(body)) + far + "tail 9\n"
                out.append(text)
    return out


def test_a_prefix_settles_the_whole_scans_first_match():
    for source in PATTERNS:
        p = vesk.Pattern(source)
        for text in texts():
            for t in (text, text.encode("utf-8")):
                every = p.scan(t)
                first = p.find(t)
                if every:
                    assert first is not None and (first.start, first.end) == (every[0].start, every[0].end), source
                else:
                    assert first is None, source
                assert p.is_match(t) == bool(every), source
