#!/usr/bin/env python3
"""Security events in a log: accepted logins with user and address, and requests from private
addresses that failed. Prints what it found on the sample log (or the file named)."""
import collections
import pathlib
import sys

import vesk

SAMPLE = pathlib.Path(__file__).resolve().parent / "data" / "sample.log"


def main():
    text = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SAMPLE).read_text(encoding="utf-8")

    logins = vesk.Pattern(r'"Accepted" \W:method "for" \W:user "from" \I:addr').scan(text)
    per_user = collections.Counter(m.captures["user"] for m in logins)
    print(f"{len(logins)} accepted logins; by user: {dict(per_user.most_common())}")
    for m in logins[:3]:
        print("  ", m.captures)

    # A line feed is skipped like a space, so `.*?` alone would pair an address with a status
    # lines further down. `!~($)` before a token says it is not the last of its line: the address,
    # every token of the gap and the request stay on the status's line.
    failed = vesk.Pattern(r"!~($) \I:addr (!~($) .)*? !~($) \Q \N{400..599}:status").scan(text)
    print(f"{len(failed)} requests answered with a 4xx or 5xx status")
    for m in failed[:3]:
        print("  ", m.captures["addr"], m.value("status"))


if __name__ == "__main__":
    main()
