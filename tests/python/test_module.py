import pytest

import orvane


def test_module_doc_string():
    assert orvane.__doc__ == "Orvane Python SDK - selected-target lock and track (pybind11)"


def test_only_the_classes_the_thread_setting_and_the_drawing_are_public_in_order():
    public = [n for n in vars(orvane) if not n.startswith("_")]
    assert public == ["TrackerConfig", "TrackResult", "Tracker", "MultiTracker",
                      "set_num_threads", "get_num_threads", "annotate_lock", "annotate_all"]
    assert all(isinstance(getattr(orvane, n), type) for n in public[:4])


def test_version_is_the_package_metadata():
    from importlib.metadata import version

    assert orvane.__version__ == version("orvane")
    assert orvane.__version__[0].isdigit()


# --- the profile table: one list in the module, every other list made from it ------------------


def _groups():
    return {name: aliases for name, aliases, _ in orvane.TrackerConfig.profiles()}


def _names():
    return [n for name, aliases in _groups().items() for n in (name, *aliases)]


def test_profile_table_has_one_entry_per_group_and_every_name_once():
    table = orvane.TrackerConfig.profiles()
    assert table == orvane.TrackerConfig().profiles()
    for name, aliases, purpose in table:
        assert isinstance(name, str) and isinstance(aliases, tuple) and purpose
        assert all(isinstance(a, str) for a in aliases)
    names = _names()
    assert len(names) == len(set(names)) and all(n == n.lower() and n.strip() == n for n in names)
    # The six written groups and the sky tuning, each group under its own name.
    assert list(_groups()) == ["default", "correlation", "adaptive", "fast-sky", "birds",
                               "missile", "sky"]


def test_every_name_of_the_table_builds_every_kind_of_tracker_in_any_case():
    for name in _names():
        for variant in (name, name.upper(), name.title()):
            config = orvane.TrackerConfig()
            config.profile = variant
            for build in (orvane.Tracker, orvane.MultiTracker):
                build(variant)
                build(config)


@pytest.mark.parametrize("name", ["", " default", "default ", "defaults", "fast_sky", "skies",
                                  "mosse-target", "sky-fast-sky"])
def test_a_name_outside_the_table_is_refused(name):
    for build in (orvane.Tracker, orvane.MultiTracker):
        with pytest.raises(ValueError, match="^unknown profile: "):
            build(name)


def test_the_lists_elsewhere_are_the_table():
    from bench.eval.runners import ORVANE_PROFILES
    from orvane_tools.profiles import PROFILE_GROUPS, profile_names

    groups = _groups()
    # orvane-track's help and its --profile check, and the evaluation's profiles, both ways.
    assert {g.name: g.aliases for g in PROFILE_GROUPS} == groups
    assert sorted(profile_names()) == sorted(_names())
    assert sorted(ORVANE_PROFILES) == sorted(groups)
    # The lock doc strings name every group with its aliases, in the table's order.
    listed = ", ".join(f"{n} (also {', '.join(a)})" if a else n for n, a in groups.items())
    for lock in (orvane.Tracker.lock, orvane.MultiTracker.lock):
        assert f"Profiles, chosen when the tracker is built: {listed}." in lock.__doc__
