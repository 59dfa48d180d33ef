#!/usr/bin/python3
"""How the engines' time grows with the input: each pattern is scanned over an input of size n and
of size 10n, and the ratio of the two times is printed (a linear scan stays near 10; the goal is
at most 12). The shapes are the ones that once made a scan grow faster than its input: alternations
that prefer the longest branch, atomic and possessive runs, balanced groups, nested lazy
repetitions with registers, back-references over long runs, failing prefixes that every start
walks again, byte patterns over one long token and the quantity shapes. Beside each, the closest
regular expression under re and regex over the same inputs, where one exists.

Run with Debian's interpreter and the built module:
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_engine_scaling.py [case ...]
Each figure is the best of three runs, in CPU seconds of this process and its scan threads.
"""
import gc
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vesk  # noqa: E402
from bench_common import best_of  # noqa: E402

try:
    import regex as regex_mod
except ImportError:  # the peer is optional
    regex_mod = None

def nest(wrap, depth, leaf="a"):
    """The wrapper around itself `depth` times, "%" marking where the inner level goes."""
    pattern = leaf
    for _ in range(depth):
        pattern = wrap.replace("%", pattern)
    return pattern


# name: (pattern, input of size n, n, closest regular expression or None)
CASES = {
    "longest-alt": (r"\W+ || \W", lambda n: "a " * n, 20_000, r"(?:[A-Za-z]\w*\s*)+"),
    "atomic-run": (r"(?>\W+)", lambda n: "a " * n, 20_000, r"(?:[A-Za-z]\w*\s*)+"),
    "possessive-run": (r"\W++", lambda n: "a " * n, 20_000, r"(?:[A-Za-z]\w*\s*)+"),
    "balanced": (r"\B", lambda n: "(" * n + ")" * n, 100_000, None),
    # Short bounded matches: from 8,192 words the single pass goes across the cores, where an
    # attempt at every anchor once took twice the serial sweep's steps a word.
    "bounded-short-matches": (r"\W{0,3}", lambda n: "a " * n, 1_000, None),
    "lazy-registers": (r"(.*?:d)*? \I", lambda n: "10.0.0.1 " + "a " * n + "10.0.0.1", 1_000, None),
    "back-reference": (r"(\W:a) .* =a \N", lambda n: "w " * n, 2_000, r"(\w+)\s.*\b\1\s+\d+"),
    "failing-prefix": (r"\W* \N | \W", lambda n: "a " * n, 20_000, r"(?:[A-Za-z]\w*\s+)*\d+|[A-Za-z]\w*"),
    # A run that may take nothing and cannot take the next start's token, before a run over a
    # choice that reads a register bound after it: a failed start ruled out nothing, and each start
    # walked the run to the input's end once more.
    "empty-lead-before-run": (r"\d* (. | =b)* (@nested>1):b", lambda n: "a b " * n, 1_000, None),
    "byte-run": (r"`a*b`", lambda n: "a" * n, 100_000, r"\ba*b\b"),
    "byte-class-run": (r"`[a-z]+`", lambda n: "a" * n, 100_000, r"\b[a-z]+\b"),
    "quantity": (r"\{qty}", lambda n: "1 m " * n, 25_000, None),
    "kelvin": (r"\{kelvin}", lambda n: "temperature 3 K " * n, 1_000, None),
    # Shapes a fuzzer found the set engine slow on: registers bound but never read beside a
    # back-reference, alternations and look-aheads nested under repetitions, a huge counted
    # repeat that binds under a repetition before a back-reference.
    "unread-binds": (r"(\H | (((.* | a) | (.):c)+ | (=b)*:b):c)* =b?", lambda n: "a " * n, 100, None),
    "lazy-unread": (r"(=b | (.*?):a)*? \d", lambda n: "x " * n + "1", 100, None),
    # A list register whose every binding a back-reference inside the next one reads, under a
    # lazy repetition: states told apart by the text bound, at every position.
    "lazy-list-reads": (r"((. | =a)*::a)*?", lambda n: "a " * n, 1_000, None),
    # A greedy repetition over a lazy one: every attempt prefers the empty way, which running the
    # nest would find only after walking each (outer pass, inner pass) pair to the input's end.
    "lazy-in-greedy": (r"((a | b)*?)*", lambda n: "a " * n, 1_000, r"(?:(?:a|b)*?)*"),
    # A lazy repetition of a bound or atomic item makes a match a token, and ran every attempt's
    # passes to the input's end: the capture pass of a bound body, an atomic group over a lazy
    # run, a lazy run followed by an item. The bound one from 4,000 words: a set under about 5 KB
    # takes its members' own roads, a little less work a word than the set's.
    "lazy-bound-run": (r"((.):a)+?", lambda n: "a " * n, 4_000, r"(.)+?"),
    "lazy-atomic-run": (r"(?>(\w))+?", lambda n: "a " * n, 1_000, r"(?>(\w))+?"),
    "atomic-over-lazy": (r"(?>.+?) \s*?*?", lambda n: "a " * n, 1_000, None),
    "lazy-bound-then": (r"(a:x)+? \s", lambda n: "a " * n, 1_000, r"(a)+?\s"),
    # The same wrapped: in a bind, a branch of an ordered or committed alternation, an atomic
    # group's body, or a bind followed by an item; each attempt ran its passes to the input's end.
    # The first two from 4,000 words, as the bound run above.
    "lazy-run-bound": (r"(((.):a)+?):z", lambda n: "a " * n, 4_000, None),
    "lazy-run-in-branch": (r"((((.):a)+?):z | c)", lambda n: "a " * n, 4_000, None),
    "lazy-run-committed": (r"(x |> (((.):a)+?):z)", lambda n: "a " * n, 1_000, None),
    "atomic-over-bound-lazy": (r"(?>(((.):a)+?):z)", lambda n: "a " * n, 1_000, None),
    # A bound lazy run whose register a later item reads (or a bind around the whole sequence):
    # each attempt ran its passes to the input's end, the bind not recorded on the ways run through
    # the rest to settle. From 4,000 words, as the bound runs above.
    "lazy-run-bound-read": (r"(((.):a)+?):z =z?", lambda n: "a " * n, 4_000, None),
    "lazy-open-count-bound-read": (r"(((.):a){1,}?):z =z?", lambda n: "a " * n, 4_000, None),
    "lazy-run-bound-read-inner": (r"(((.):a)+?):z =a?", lambda n: "a " * n, 4_000, None),
    "lazy-run-bound-read-whole": (r"((((.):a)+?):z =z?):w", lambda n: "a " * n, 4_000, None),
    "lazy-run-bound-then": (r"(((.):a)+?):z \s", lambda n: "a " * n, 1_000, None),
    "nested-longest": (nest(r"(\W (% || a))*", 20), lambda n: "a " * n, 100, None),
    "nested-committed": (nest(r"(\W (% || a) |> b)*", 20), lambda n: "a " * n, 100, None),
    # Optional groups nested in repetitions, 20 deep: on the vectors every level ran the one inside
    # it once per pass of its own, a time that grew with the depth as well as the input.
    "nested-optional": (nest(r"(\s? (\W %)?)*", 20), lambda n: "a " * n, 1_000, None),
    "nested-lookahead": (nest(r"(\W ~(%))*", 20), lambda n: "a " * n, 100, None),
    "huge-repeat-bind": (r"(a{0,100000}:b)* =a", lambda n: "a " * n, 100, None),
    # Counts far past the input: a minimum over a body that can match empty before a run that
    # must follow (at n it rules out inputs under 1,000 words without a scan, so n is past that),
    # the same with a bind a back-reference reads, and a body that takes a token at every pass
    # under a count in the billions.
    "huge-min-empty-body": (r"(a?){100000} .{1000}", lambda n: "a " * n, 1_500, None),
    "huge-min-read-bind": (r"((a?):x){100000} =x", lambda n: "a " * n, 1_000, None),
    # A count far past the input over a body that binds nothing but reads the register bound
    # around it: states told apart by the text bound, each running the count's passes.
    "huge-min-read-inside": (r"((=a | \w*){100000}:a)+", lambda n: "a " * n, 1_000, None),
    # An atomic group over a count far past the input whose body takes nothing only where an
    # anchor holds: every start with no such place ahead fails at once.
    "atomic-count-anchor": (r"(?>(\w+ |> @novel){100000})", lambda n: "a " * n, 1_000, None),
    # A count met well inside the input, whose passes each take a word: the vectors ran every pass
    # over every position a pass may end at, the words times the count.
    "count-met": (r"(?>(\w+ |> b){1000})", lambda n: "a " * n, 2_000, None),
    # An atomic run over one atom with nothing after it to match: each start's run ends where the
    # next start's does, and walked from every start it cost the words squared. This case and the
    # possessive runs before a number below start at 4,000 words (8,000 bytes): under 4,096 bytes a
    # pattern with a shape file takes the lex under its shapes, and a set member under about 5 KB
    # its own routes, which answer these with a third to a seventh of the plain roads' work (the
    # number they need is never lexed), so a pair across that size reads the roads' difference,
    # not growth.
    "atomic-run-then-number": (r"(?>\W+) \N", lambda n: "a " * n, 4_000, None),
    # A possessive run that may take nothing, in a group, opening the pattern, with items after it
    # that never find a token: each start's run was kept an exit a token to the input's end.
    "possessive-star-then-tokens": (r"((.*+) \S \s)", lambda n: "a " * n, 2_000, None),
    # The same over a body of two atoms, a pass two tokens: walked pass by pass from every start.
    "possessive-pairs-then-number": (r"((\W \s)*+) \N", lambda n: "a " * n, 4_000, None),
    # And over a body with a choice, whose preferred pass the memo keeps by position.
    "possessive-choice-then-number": (r"(\W \s?)*+ \N", lambda n: "a " * n, 2_000, None),
    # An atomic group over a count whose passes are committed choices, with an item after it that
    # fails: each start walked the group's body to its end again, where a later start now jumps to
    # the end an earlier one reached from the places they share.
    "atomic-count-then-number": (r"(?>(\w+ |> @novel){100}) \N", lambda n: "a " * n, 1_000, None),
    "atomic-count-literal-then-number": (r"(?>(\w+ |> b){100}) \N", lambda n: "a " * n, 1_000, None),
    "atomic-runs-count-then-number": (r"(?>(\w+){50}) \N", lambda n: "a " * n, 1_000, None),
    # The same where the group binds: the end a place keeps is the same whatever the registers, and
    # a start that jumps there and then matches is walked again for them.
    "atomic-bind-count-then-number": (r"(?>(\w+:x |> @novel){100}) \N", lambda n: "a " * n, 1_000, None),
    "atomic-bind-literal-then-number": (r"(?>((\w+):x |> b){100}) \N", lambda n: "a " * n, 1_000, None),
    "atomic-bind-runs-then-number": (r"(?>(\w+:x){50}) \N", lambda n: "a " * n, 1_000, None),
    "atomic-list-bind-then-number": (r"(?>(\w+::l |> b){100}) (\N:y)", lambda n: "a " * n, 1_000, None),
    # Possessive runs of a body with a choice opening the pattern, whose rest fails after them: the
    # whole pattern ran again on the vectors from every start.
    "possessive-alt-then-number": (r"((\W | \s)*+) \N", lambda n: "a " * n, 4_000, None),
    "possessive-longest-then-number": (r"((\W || \s)*+) \N", lambda n: "a " * n, 4_000, None),
    "possessive-alt-plus-then-number": (r"(\W | \s)++ \N", lambda n: "a " * n, 4_000, None),
    # A count longer than the input on the single pass: no start has room for a match, and a
    # thread per start carried to the end of the input made the scan quadratic.
    "count-past-input": (r"\N .{100000}", lambda n: "a 1 " * n, 2_000, None),
    # A count of one atom that fits the input: every start inside it was a thread of its own on the
    # single pass, each stepped at every token (the count times the input).
    "count-one-atom": (r".{10000}", lambda n: "a " * n, 20_000, None),
    # Such a count after an opening literal, longer than the input: every occurrence's window
    # lexed the rest of the input.
    "count-after-literal": (r"(a):b \T{100000}:b", lambda n: "a " * n, 1_000, None),
    # A bind around such a count whose register is read against one token: once wider than any
    # token, where it began no longer steers.
    "wide-read-bind": (r"((=a | a?){100000}:a)+ \N", lambda n: "a " * n, 1_000, None),
    # An opening count whose body reads and binds a register and prefers a pass that takes nothing:
    # each start settles on that pass, not on the count's fixpoint with a state per register text.
    "opening-count-read": (r"(=b{0,3} | a:b | \T*?){100000}", lambda n: "a " * n, 200, None),
    # A committed choice nested 100 deep whose first branch always has a way: the walk takes it
    # without asking, once down a start, with or without a register that steers.
    "deep-committed-nest": (nest(r"((%)? |> b)", 100, "(b:a)? =a"), lambda n: "a " * n, 100, None),
    # A committed choice met by a state per start behind it, whose first branch is a count that binds:
    # the states committed to it go through the count together, once a pass.
    "committed-count-bind": (r"a* ((\w:a | .{0,3}){100000} |> =a)+", lambda n: "a " * n, 100, None),
    # A huge count that adds to a list on the passes that take tokens, inside lazy and greedy pluses:
    # its captures are walked, not run pass by pass with histories that never stand still.
    "list-count-captures": (r"((a | (a?? | \s::a){100000})+?:a)+", lambda n: "a " * n, 100, None),
    # A longest or committed choice over a count nested in a count, followed by a token found
    # nowhere: no start has a way, which the bounds from the last place each token is found tell
    # at once, where the vectors ran the count's fixpoint (cubic in the input) from every start
    # past 1,024 tokens.
    "nested-ends-absent": (r"((\U || (\w?? |> \S |> GET{100000}){4294967295}) (?>('w1')) (?>(a b)~1))?",
                           lambda n: "a " * n, 100, None),
    "nested-ends-count": (r"((\w?? || \S){1000} \N)", lambda n: "a " * n, 100, None),
    # The same with a token after the count that every word is: the count's passes prefer to take
    # nothing, so each end is reached once, at the fewest passes that take a word, where pass by
    # pass every pass ran over every end reached so far.
    "nested-ends-followed": (r"((\U || (\w?? |> \S |> GET{100000}){4294967295}) \W (?>(a b)~1))?",
                             lambda n: "a " * n, 1000, None),
    "nested-ends-followed-count": (r"((\U || (\w?? |> \S){1000}) \W (?>(a b)~1))?", lambda n: "a " * n, 1000, None),
    # The same count with an ordered choice around it, or none: a third of the words start a
    # match, and each start's count made every move to the input's end before the items after it
    # ran, the input's square over the starts. It stops at the fewest moves from which they have a
    # way. With a count of 1,000 too, on both sides of the words it may take.
    "starts-count-alt": (r"((\U | (\w?? |> \S |> GET{100000}){4294967295}) \W (?>(a b)~1))?",
                         lambda n: "a " * n, 1000, None),
    "starts-count-plain": (r"((\w?? |> \S |> GET{100000}){4294967295} \W (?>(a b)~1))?",
                           lambda n: "a " * n, 1000, None),
    "starts-count-bare": (r"(\w?? |> \S |> GET{100000}){4294967295} \W (?>(a b)~1)", lambda n: "a " * n, 1000, None),
    "starts-count-committed": (r"(\U |> (\w?? |> \S){4294967295}) \W \W", lambda n: "a " * n, 1000, None),
    "starts-count-thousand": (r"((\U | (\w?? |> \S){1000}) \W (?>(a b)~1))?", lambda n: "a " * n, 1000, None),
    # The same with `+` in place of the count: the repetition's outcomes carried a byte a pass, an
    # end's path as long as its passes, copied whole behind every path that resumed them and where
    # the longest choice put their end before them: linear in the steps, the square in time.
    **{f"nested-ends-followed-{name}": (r"((\U || (\w?? |> \S |> GET{100000})" + form + r") \W (?>(a b)~1))?",
                                        lambda n: "a " * n, 1000, None)
       for name, form in (("plus", "+"), ("lazy-plus", "+?"), ("open-count", "{1,}"), ("star", "*"))},
    # A count far past the input over a choice whose preferred ways move on from the line start,
    # the one place a pass may take nothing (through a count of its own): one attempt, whose passes
    # each moved every state reached so far until their order stood still, the words squared (the
    # issue's pattern, with a second count and binds inside, the words cubed).
    "count-moves-first": (r"(\W:c | (\S | ^){100000}){4294967295}", lambda n: "a " * n, 1000, None),
    # The same with no bind: the ordered walk takes it, and the places it enters at the line start
    # are as many as the words, their keys apart in a count's class alone, which the failure
    # table's hash left to its high bits: every key probed along all the others.
    "count-moves-first-unbound": (r"(\W | (\S | ^){100000}){4294967295}", lambda n: "a " * n, 1000, None),
    "count-moves-first-issue": (r"(\x | ([\W && a]):c | (\{http_method} || ([^\N] | ^ | "
                                r"(=a \P{2,1} [a b] \A{2,1}){100000}:a)){100000}){4294967295}",
                                lambda n: "a " * n, 1000, None),
    # The same count where its body reads a register: the room to move was counted in tokens, twice
    # the words (a read was taken to take spaces alone, where it reads one word), so between half
    # the count's passes and the count in words every position reached moved at every pass.
    "count-moves-first-read": (r"(a || (^ | (=a){100000})){100000}", lambda n: "a " * n, 1000, None),
    # A count far past the input whose body binds a register in every pass, the passes that take
    # nothing too, beside a branch written with the list form of a bind (`::a`): the list form
    # plays no part in which registers keep lists, yet it alone sent the count's passes one by
    # one over every state reached so far, the words squared.
    "count-list-form-bind": (r"(([^\N]{0,3}):c |> $::a){100000}", lambda n: "a b " * n, 1000, None),
    "huge-exact-count": (r"(\P || (?>((\V)::a . \N+ | \s | (?>a) | (?>[^\N])){4294967295}))",
                         lambda n: "a " * n, 50, None),
    "huge-atomic-nest": (r"(?>((?>(\S? | \x | (\W*?):a | [\W && a])*):a | (\N{2}):a | \N{1,}){1,}){0,4294967295}",
                         lambda n: "a " * n, 10, None),
    "huge-nest-committed": (r"(((\S{0,4294967295})::a | \W{len>2} | =b | =a{0,4294967295}) "
                            r"(\T |> GET |> `a+` |> \N{>5}{2}){0,4294967295} "
                            r'"w1"{3,5}? (\W{len>2} (a b)~1 (\S{2}):c \P)??:a || '
                            r"(((\S |> ([a b])* |> `a+` |> \V)){0,3}:a):a)*?:c",
                            lambda n: "a " * n, 5, None),
    # An atomic group whose opening repetition runs to the input's end from every start and then
    # fails for want of a token found nowhere: the starts share the places found failing.
    "atomic-opening-run": (r"(?>[a b]* a \T)", lambda n: "a " * n, 10_000, None),
    "atomic-opening-count": (r"((?>(?>([a b]){0,4294967295} `a+` \T)) | [a b] | (a b)~1)", lambda n: "a " * n,
                             1000, None),
    # The same where a bind holds the opening run, in a choice (`(.+):a \H`): the places found
    # failing were kept for a bare run alone, so every start walked the run to the input's end again
    # (15.8 times the work at 4 times the words).
    "atomic-bound-opening-run": (r"(?>((.+):a \H | b))", lambda n: "a b 1 " * n, 1000, None),
    # The same inside a balanced group, whose closer ends the input for it: every group's limit
    # cleared the table of failing places over the whole input, the groups times the input.
    "atomic-opening-run-bracketed": (r"\B((?>[a b]* a \T))", lambda n: "( a b a ) " * n, 1000, None),
    # A longest choice over a count far past the input of a lazy bounded count, and one over a run
    # of atomic groups of one way (its body takes nothing at a line's start), over "a b " * n:
    # past 1,024 tokens the walk could not ask for their ends by position, and the vectors ran the
    # count's passes over every end reached (one attempt, the input's square), or each start's run
    # to the input's end. Their reach over places lays the counts out and goes through the groups.
    "longest-owed-lazy-count": (r"(((\U |> . |> x*){3,5}?){100000} || b)", lambda n: "a b " * n, 200, None),
    "longest-atomic-run-anchor": (r"((?>(^ |> .)){1,} (\U || \A) || \I)", lambda n: "a b " * n, 200, None),
    # An unbounded gap past the first items, before a kind the input lacks: every start that
    # reaches it walked the gap to the input's end and failed there, the starts times the input
    # (11.5 s at 16,000 words). The places one start found failing are kept for the others.
    "gap-before-absent": (r"1 \S .+ \{http_method}", lambda n: "a b 1 " * n, 1000, None),
    "gap-before-absent-bound": (r"1 \S (.+?):g \{http_method}", lambda n: "a b 1 " * n, 1000, None),
    # A nest of atomic groups as deep as the parser takes, around a word found at few starts: at
    # every other start the innermost group fails, and each level ran the levels below it again to
    # learn so, the nesting's square at every start (no answer in 20 s at 10,000 tokens).
    "deep-atomic-nest": ("(?>" * 249 + "b" + ")" * 249, lambda n: "a " * n + "b ", 1000, None),
    # A run of any length bound and then read back against one token: a thread per start stayed
    # alive through the run, each with a text of its own, though every text past the longest
    # token's fails the read (16 M steps at 4,000 words, none matching).
    "bound-run-read-back": (r"(.*):a =a", lambda n: "a b 1 " * n, 1000, r"(.*)\1"),
    # The same in a repetition that may take nothing: every start's preferred thread walked the run
    # to the input's end, and one within two edits that matches at every other word.
    "bound-run-read-back-repeated": (r"(.*:a =a)*", lambda n: "a b 1 " * n, 1000, None),
    "bound-run-within-edits": (r"(.*):a =edit2 a", lambda n: "a b 1 " * n, 1000, None),
}



def main(names):
    print(f"{'case':16} {'n':>8} {'t(n) s':>9} {'t(10n) s':>9} {'ratio':>6}   peers t(n)/t(10n)")
    for name in names:
        pattern, make, n, peer = CASES[name]
        compiled = vesk.Pattern(pattern)
        small, large = make(n), make(10 * n)
        # The collector would walk the growing list of match tuples many times over as the scan
        # builds it: that is the interpreter's time, not the engine's.
        gc.disable()
        t1, m1 = best_of(lambda: len(compiled.scan(small)), clock=time.process_time)
        t10, m10 = best_of(lambda: len(compiled.scan(large)), clock=time.process_time)
        gc.enable()
        peers = ""
        if peer is not None:
            for label, mod in (("re", re), ("regex", regex_mod)):
                if mod is None:
                    continue
                rx = mod.compile(peer)
                p1, _ = best_of(lambda: sum(1 for _ in rx.finditer(small)), rounds=1, clock=time.process_time)
                if p1 > 0.5:  # a peer that is already slow at n would take minutes at 10n
                    peers += f"  {label} {p1:.4f}/skipped"
                    continue
                p10, _ = best_of(lambda: sum(1 for _ in rx.finditer(large)), rounds=1, clock=time.process_time)
                peers += f"  {label} {p1:.4f}/{p10:.4f}"
        ratio = t10 / max(t1, 1e-6)
        print(f"{name:16} {n:8} {t1:9.4f} {t10:9.4f} {ratio:6.1f}  ({m1}/{m10} matches){peers}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:] or list(CASES))
