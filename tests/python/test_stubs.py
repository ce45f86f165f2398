import ast
import inspect
import os
import shutil
import subprocess
import sys
import textwrap
import types

import pytest

import orvane

STUB = os.path.join(os.path.dirname(orvane.__file__), "orvane.pyi")


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_classes():
    """Class name -> (doc, {member: (kind, doc)}) as the stub declares them."""
    classes = {}
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef):
            continue
        members = {}
        for item in node.body:
            if not isinstance(item, ast.FunctionDef):
                continue
            decorators = {ast.unparse(d) for d in item.decorator_list}
            if any(d.endswith(".setter") for d in decorators):
                members[item.name] = ("settable",) + members[item.name][1:]
                continue
            kind = "property" if "property" in decorators else "method"
            members[item.name] = (kind, ast.get_docstring(item))
        classes[node.name] = (ast.get_docstring(node), members)
    return classes


def runtime_members(cls):
    members = {}
    for name in dir(cls):
        if name.startswith("_") and name != "__init__":
            continue
        if name == "__init__" and isinstance(vars(cls).get(name), types.WrapperDescriptorType):
            continue  # a slot, not a constructor: the class is not constructible from Python
        value = inspect.getattr_static(cls, name)
        if isinstance(value, property):
            members[name] = "settable" if value.fset is not None else "property"
        else:
            members[name] = "method"
    return members


def runtime_doc(obj):
    """A method's doc without pybind11's leading signature lines."""
    doc = obj.__doc__ or ""
    if isinstance(obj, property):
        return doc or None
    return doc.split("\n\n", 1)[1].strip() if "\n\n" in doc else None


def test_stub_is_installed_next_to_the_module():
    assert os.path.isfile(STUB)


def test_module_level_names_match():
    stub_names = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            stub_names.add(node.name)
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            stub_names.add(ast.unparse(node.targets[0] if isinstance(node, ast.Assign) else node.target))
    runtime = {n for n in vars(orvane) if not n.startswith("_")}
    assert stub_names == runtime
    assert ast.get_docstring(stub_tree()) == orvane.__doc__


@pytest.mark.parametrize("name", sorted(stub_classes()))
def test_class_surface_matches(name):
    doc, members = stub_classes()[name]
    cls = getattr(orvane, name)
    runtime = runtime_members(cls)
    assert {m: k for m, (k, _) in members.items()} == runtime
    assert doc == (inspect.cleandoc(cls.__doc__) if cls.__doc__ else None)
    for member, (kind, member_doc) in members.items():
        if member == "__init__":
            continue
        value = inspect.getattr_static(cls, member)
        assert member_doc == runtime_doc(value), member


USAGE = """
import numpy as np
import numpy.typing as npt
import orvane

frame: npt.NDArray[np.uint8] = np.zeros((120, 160), np.uint8)
config = orvane.TrackerConfig()
config.profile = "birds"
tracker = orvane.Tracker(config)
tracker = orvane.Tracker("default")
tracker.lock(frame, (10, 10, 20, 20))
tracker.initialize(frame, bbox=(10, 10, 20, 20))
result: orvane.TrackResult = tracker.update(frame, dt=1.0 / 30.0)
box: tuple[float, float, float, float] = result.bbox
cx, cy = result.center
label: str = result.state + result.reason
hud: npt.NDArray[np.uint8] = result.annotate()
n: int = result.frame + result.id + result.target_id + result.hits + result.misses
flags: bool = result.lost or result.suppressed or result.prediction_only
multi = orvane.MultiTracker(orvane.TrackerConfig())
multi.lock(frame, [(10, 10, 20, 20), (60, 60, 20, 20)])
results: list[orvane.TrackResult] = multi.update(frame)
count: int = multi.size()
"""

MISUSE = """
import numpy as np
import orvane

tracker = orvane.Tracker()
tracker.lock(np.zeros((4, 4), np.uint8), (1.5, 2, 3, 4))
speed: str = tracker.update(np.zeros((4, 4), np.uint8)).speed
tracker.update(np.zeros((4, 4), np.uint8)).lost = True
"""


def run_mypy(tmp_path, source):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(STUB, stubs / "orvane.pyi")
    (tmp_path / "example.py").write_text(textwrap.dedent(source))
    env = dict(os.environ, MYPYPATH=str(stubs))
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "example.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True,
    )


def test_typed_usage_passes_mypy(tmp_path):
    done = run_mypy(tmp_path, USAGE)
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_catches_misuse(tmp_path):
    done = run_mypy(tmp_path, MISUSE)
    assert done.returncode == 1, done.stdout + done.stderr
    lines = [l for l in done.stdout.splitlines() if ": error:" in l]
    assert [l.split(":")[1] for l in lines] == ["6", "7", "8"], done.stdout
