import vesk


def test_import_exposes_version():
    assert vesk.__version__ == "0.2.0"
    assert vesk.version() == "0.2.0"
    assert vesk.__doc__ in (None, "")


def test_version_refuses_arguments():
    import pytest

    with pytest.raises(TypeError):
        vesk.version(1)


def test_module_functions_without_an_engine():
    import inspect

    import pytest

    assert vesk.device_available() is False
    assert vesk.device_available.__doc__ == "Whether a CUDA device is present for the scans that can use one."
    assert vesk.version.__doc__ == "The engine's version."
    assert str(inspect.signature(vesk.version)) == "()"
    assert str(inspect.signature(vesk.device_available)) == "()"
    with pytest.raises(TypeError) as e:
        vesk.device_available(flag=True)
    assert str(e.value) == "device_available() got an unexpected keyword argument 'flag'"
    # The module adds no exception class of its own.
    assert not [n for n in dir(vesk) if isinstance(getattr(vesk, n), type) and issubclass(getattr(vesk, n), BaseException)]
