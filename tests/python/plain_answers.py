"""Answers in the form the plain road (`_vesk_probe.plain`) gives them, for tests that hold a road
to it: byte spans, each with the byte spans of the registers its match bound."""


def bound(m):
    """The registers a match bound, by name, as byte spans (unbound ones left out)."""
    return {k: m.capture_byte_span(k) for k in m.captures if m.capture_byte_span(k) is not None}


def byte_answers(pattern, data):
    """`scan`'s matches as the plain road gives them: byte spans with their bound registers."""
    return [(m.byte_start, m.byte_end, bound(m)) for m in pattern.scan(data)]


def captured(pattern, data):
    """The registers `captures_iter` binds, match by match, as the plain road gives them."""
    return [bound(m) for m in pattern.captures_iter(data)]


def hold_to_plain_road(pattern, source, texts):
    """Holds `scan` over each text as bytes and as str, and `captures_iter`, to the plain road;
    returns each text's bytes with the plain road's answers, for the checks a test adds."""
    import _vesk_probe as probe

    out = []
    for text in texts:
        data = text.encode()
        plain = probe.plain(source, data)
        assert byte_answers(pattern, data) == plain, (source, text)
        assert byte_answers(pattern, text) == plain, (source, text)
        assert captured(pattern, data) == [regs for _, _, regs in plain], (source, text)
        out.append((data, plain))
    return out
