import orvane


def test_module_doc_string():
    assert orvane.__doc__ == "Orvane Python SDK - selected-target lock and track (pybind11)"


def test_only_the_classes_the_thread_setting_and_the_lock_drawing_are_public_in_order():
    public = [n for n in vars(orvane) if not n.startswith("_")]
    assert public == ["TrackerConfig", "TrackResult", "Tracker", "MultiTracker",
                      "set_num_threads", "get_num_threads", "annotate_lock"]
    assert all(isinstance(getattr(orvane, n), type) for n in public[:4])


def test_version_is_the_package_metadata():
    from importlib.metadata import version

    assert orvane.__version__ == version("orvane")
    assert orvane.__version__[0].isdigit()
