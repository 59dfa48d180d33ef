"""Classes of the binding layer (methods with $self signatures, getters, repr, the exclusive
borrow), the sequence-of-str conversion and error texts, through `_vesk_probe`."""
import inspect
import sys

import pytest

import _vesk_probe as probe


def test_class_methods_getters_and_repr():
    c = probe.cursor(("a", "b", "é"))
    assert type(c).__name__ == "Cursor" and type(c).__doc__ == "A cursor over items."
    assert str(inspect.signature(c.take)) == "()"
    assert str(inspect.signature(c.hold)) == "(fn)"
    assert c.take.__doc__ == "The next item, or None."
    assert type(c).left.__doc__ == "The items not yet taken."
    assert (c.left, repr(c)) == (3, "Cursor(left=3)")
    assert [c.take(), c.take(), c.take(), c.take()] == ["a", "b", "é", None]
    assert c.left == 0
    with pytest.raises(AttributeError):
        c.left = 1
    with pytest.raises(AttributeError):
        c.other = 1


def test_module_made_classes_cannot_be_constructed_from_python():
    with pytest.raises(TypeError):
        probe.Cursor()


def test_exclusive_borrow():
    c = probe.cursor(["a", "b"])
    with pytest.raises(RuntimeError) as e:
        c.hold(c.take)
    assert str(e.value) == "already borrowed: the cursor is in use by another call"
    assert c.left == 2  # the refused call changed nothing, and the borrow was given back
    assert c.hold(lambda: c.left) == 2  # reading a getter takes no borrow
    assert c.take() == "a"
    # A call that fails inside the borrow gives it back too.
    with pytest.raises(ZeroDivisionError):
        c.hold(lambda: 1 / 0)
    assert c.take() == "b"


def test_instances_give_back_their_type():
    # Every instance of a heap type holds its type; freeing one must release that hold. (Counts
    # are read into locals: an assert's own temporaries would hold the type too.)
    cls = probe.Cursor
    before = sys.getrefcount(cls)
    kept = [probe.cursor(["x"]) for _ in range(100)]
    during = sys.getrefcount(cls)
    del kept
    after = sys.getrefcount(cls)
    assert (during - before, after - before) == (100, 0)


@pytest.mark.parametrize(
    "items, message",
    [
        ("ab", "cursor() argument 'items' must be a sequence of str, not str"),
        (3, "cursor() argument 'items' must be a sequence of str, not int"),
        (None, "cursor() argument 'items' must be a sequence of str, not NoneType"),
        (["a", b"b"], "cursor() argument 'items' must be a sequence of str, not one holding bytes"),
    ],
)
def test_sequence_of_str(items, message):
    with pytest.raises(TypeError) as e:
        probe.cursor(items)
    assert str(e.value) == message
    assert probe.error_text(lambda: probe.cursor(items)) == "TypeError: " + message


def test_sequence_of_str_accepts_any_sequence():
    class Seq:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            return "s%d" % i

    assert probe.cursor(Seq()).take() == "s0"
    assert probe.cursor([]).take() is None
    assert probe.error_text(lambda: None) is None


def give(k):
    return -k - 1


@pytest.mark.parametrize("size", [8, 13, 48])
@pytest.mark.parametrize(
    "per_slab, ops, counts",
    [
        # Slabs are added as blocks are taken; every slab emptied goes back but the one spare.
        (2, [0, 1, 2, 3, 4], [(1, 1), (2, 1), (3, 2), (4, 2), (5, 3)]),
        (2, [0, 1, 2, give(0), give(1), give(2)], [(1, 1), (2, 1), (3, 2), (2, 2), (1, 2), (0, 1)]),
        # A block taken and given back at a slab's edge over and over reuses the spare slab.
        (2, [0, 1, 2, give(2), 3, give(3), 4], [(1, 1), (2, 1), (3, 2), (2, 2), (3, 2), (2, 2), (3, 2)]),
        # A full slab given one block back takes the next one there, not in a new slab.
        (2, [0, 1, 2, 3, give(1), 5, 6], [(1, 1), (2, 1), (3, 2), (4, 2), (3, 2), (4, 2), (5, 3)]),
        # One block a slab: each emptied slab is the spare or goes.
        (1, [0, 1, 2, give(1), give(0), give(2)], [(1, 1), (2, 2), (3, 3), (2, 3), (1, 2), (0, 1)]),
    ],
)
def test_slabs_count_blocks_and_slabs(size, per_slab, ops, counts):
    assert probe.slabs(size, per_slab, ops) == counts


@pytest.mark.parametrize("size, per_slab", [(8, 1), (13, 3), (48, 16), (48, 1024)])
def test_slabs_keep_every_held_block_apart_under_churn(size, per_slab):
    # Blocks taken and given back in random order: the probe checks each block's bytes as it
    # gives it back, so two blocks handed out over each other fail here.
    import random

    rng = random.Random(size * 1000 + per_slab)
    held, ops, live = [], [], []
    for k in range(6000):
        if held and rng.random() < 0.45 + 0.1 * (k > 3000):
            ops.append(give(held.pop(rng.randrange(len(held)))))
        else:
            held.append(k)
            ops.append(k)
        live.append(len(held))
    ops += [give(k) for k in held]
    live += list(range(len(held) - 1, -1, -1))
    counts = probe.slabs(size, per_slab, ops)
    assert [c[0] for c in counts] == live
    # Every slab but the spare holds a block, and the blocks fit in the slabs held.
    assert all(-(-n // per_slab) <= slabs <= n + 1 for n, slabs in counts)
    assert counts[-1] == (0, 1)


def test_slabs_refuse_a_block_too_small_for_their_links():
    with pytest.raises(BaseException) as e:
        probe.slabs(4, 2, [0])
    assert type(e.value).__name__ == "PanicException"
    assert str(e.value) == "a slab block holds at least a pointer"
