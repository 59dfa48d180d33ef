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
