import ast
import inspect
import os
import subprocess
import sys
import sysconfig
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
    runtime = {n for n in vars(orvane) if not n.startswith("_")} | {"__version__"}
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
hud = result.annotate(out=hud)
n: int = result.frame + result.id + result.target_id + result.hits + result.misses
flags: bool = result.lost or result.suppressed or result.prediction_only
multi = orvane.MultiTracker(orvane.TrackerConfig())
multi.lock(frame, [(10, 10, 20, 20), (60, 60, 20, 20)])
results: list[orvane.TrackResult] = multi.update(frame)
composed: npt.NDArray[np.uint8] = orvane.annotate_all(frame, results)
composed = orvane.annotate_all(frame, results, out=composed)
count: int = multi.size()
version: str = orvane.__version__
"""

MISUSE = """
import numpy as np
import orvane

tracker = orvane.Tracker()
tracker.lock(np.zeros((4, 4), np.uint8), (1.5, 2, 3, 4))
speed: str = tracker.update(np.zeros((4, 4), np.uint8)).speed
tracker.update(np.zeros((4, 4), np.uint8)).lost = True
"""


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What a user's shell would not have: a preloaded sanitizer runtime, a module path into a build
# folder, a stub path.
FOREIGN_ENV = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONPATH", "MYPYPATH")


def _clean_env():
    return {k: v for k, v in os.environ.items() if k not in FOREIGN_ENV}


def _run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, env=_clean_env(), **kwargs)
    assert done.returncode == 0, done.stdout + done.stderr
    return done


@pytest.fixture(scope="module")
def user_venv(tmp_path_factory):
    """A fresh virtual environment with the wheel of this tree and mypy installed, as a user has it.
    The wheel is built in the folder the development install builds in, so it is incremental."""
    if not os.path.isfile(os.path.join(ROOT, "pyproject.toml")):
        pytest.skip("needs the source tree to build the wheel")
    if not orvane.__file__.startswith(sysconfig.get_paths()["platlib"]):
        pytest.skip("the module under test comes from a build folder, not from an installed wheel")
    base = tmp_path_factory.mktemp("user")
    wheels = base / "wheels"
    _run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
          "-C", "build-dir=build/py", "-w", str(wheels), "."], cwd=ROOT)
    (wheel,) = wheels.glob("orvane-*.whl")
    venv = base / "venv"
    _run([sys.executable, "-m", "venv", "--without-pip", str(venv)])
    python = venv / "bin" / "python"
    _run([sys.executable, "-m", "pip", "--python", str(python), "install", "-q", str(wheel),
          "mypy>=1.10"])
    return python


def run_mypy(python, project, sources):
    """mypy --strict over the given files in a project folder; no MYPYPATH, no stub copied in."""
    for name, source in sources.items():
        (project / name).write_text(textwrap.dedent(source))
    return subprocess.run(
        [str(python), "-m", "mypy", "--strict", "--no-incremental", *sources],
        cwd=project, env=_clean_env(), capture_output=True, text=True,
    )


def test_installed_wheel_type_checks_in_a_fresh_venv(user_venv, tmp_path):
    # Both files in one run: the typed usage is clean, each misuse is one error on its line.
    done = run_mypy(user_venv, tmp_path, {"usage.py": USAGE, "misuse.py": MISUSE})
    errors = [l for l in done.stdout.splitlines() if ": error:" in l]
    assert not [l for l in errors if not l.startswith("misuse.py:")], done.stdout + done.stderr
    assert [l.split(":")[1] for l in errors] == ["6", "7", "8"], done.stdout + done.stderr
    assert done.returncode == 1


def test_the_wheel_ships_a_stub_only_package(user_venv):
    done = _run([str(user_venv), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"])
    site = done.stdout.strip()
    with open(os.path.join(site, "orvane-stubs", "__init__.pyi"), encoding="utf-8") as f:
        assert f.read() == open(STUB, encoding="utf-8").read()
