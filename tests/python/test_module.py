import vesk


def test_import_exposes_version():
    assert vesk.__version__ == "0.2.0"
    assert vesk.version() == "0.2.0"
    assert vesk.__doc__ in (None, "")


def test_version_refuses_arguments():
    import pytest

    with pytest.raises(TypeError):
        vesk.version(1)
