"""Install liborvane into a temporary prefix, build examples/cpp against that prefix alone, run it
on a generated clip and check that its rows equal what the Python module gives for the frames.

On the way it checks what a user meets: only the public headers are installed and each compiles
on its own; a program built with nothing but `pkg-config --cflags --libs orvane` compiles without
warnings and runs without LD_LIBRARY_PATH."""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import orvane

FRAMES = 24
SIZE = (120, 160)  # rows, columns
STARTS = [(30.0, 40.0), (90.0, 40.0)]  # (row, column) of each blob's centre
BOXES = [(int(c) - 7, int(r) - 6, 14, 12) for r, c in STARTS]
DT = 0.04
# What `cmake --install` puts in include/orvane: the headers a program includes, nothing of the
# engine's inside.
PUBLIC_HEADERS = {"orvane.hpp", "tracker.hpp", "multi_tracker.hpp", "track_result.hpp",
                  "engine_config.hpp", "hud.hpp", "hungarian.hpp", "export.hpp", "version.hpp"}
FIELDS = ("cx", "cy", "bbox_x", "bbox_y", "bbox_w", "bbox_h", "speed", "hits", "misses",
          "target_score", "target_candidate_score", "confidence", "suppressed", "suppressed_by_id",
          "anchor_appearance", "interacting", "model_learning_suppressed",
          "geometry_update_suppressed", "geometry_ownership_constrained", "geometry_confidence",
          "prediction_only")


def clip() -> list[np.ndarray]:
    """Dark blobs crossing a bluish sky gradient, BGR."""
    rows, cols = np.mgrid[0:SIZE[0], 0:SIZE[1]].astype(np.float32)
    frames = []
    for i in range(FRAMES):
        sky = np.empty(SIZE + (3,), np.float32)
        sky[..., 0] = 230 - 0.2 * rows
        sky[..., 1] = 200 - 0.2 * rows
        sky[..., 2] = 170 - 0.1 * rows
        for j, (r, c) in enumerate(STARTS):
            cr, cc = r + (0.5 if j else -0.5) * i, c + 3.0 * i
            inside = ((rows - cr) / 3.5) ** 2 + ((cols - cc) / 4.5) ** 2 <= 1.0
            sky[inside] = (40, 45, 50)
        frames.append(np.clip(sky, 0, 255).astype(np.uint8))
    return frames


def write_ppm(path: Path, bgr: np.ndarray) -> None:
    header = f"P6\n{bgr.shape[1]} {bgr.shape[0]}\n255\n".encode()
    path.write_bytes(header + np.ascontiguousarray(bgr[..., ::-1]).tobytes())


def number(value) -> str:
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, int):
        return str(value)
    return "%.9g" % value


def row(r) -> str:
    return ",".join([str(r.frame), str(r.id), r.state, r.reason] +
                    [number(getattr(r, f)) for f in FIELDS])


def python_rows(frames: list[np.ndarray], boxes) -> list[str]:
    if len(boxes) == 1:
        tracker = orvane.Tracker("default")
        tracker.lock(frames[0], boxes[0])
        return [row(tracker.update(f, DT)) for f in frames[1:]]
    tracker = orvane.MultiTracker("default")
    tracker.lock(frames[0], boxes)
    return [row(r) for f in frames[1:] for r in tracker.update(f, DT)]


def run(*command: str, env: dict[str, str] | None = None) -> str:
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{done.stdout}\n{done.stderr}")
    return done.stdout


def check_headers(cxx: str, prefix: Path, flags: list[str], root: Path) -> None:
    """Exactly the public headers, each compiling alone in the oldest standard they promise."""
    installed = {p.name for p in (prefix / "include" / "orvane").iterdir()}
    if installed != PUBLIC_HEADERS:
        sys.exit(f"installed headers differ: extra {sorted(installed - PUBLIC_HEADERS)}, "
                 f"missing {sorted(PUBLIC_HEADERS - installed)}")
    if list((prefix / "include").iterdir()) != [prefix / "include" / "orvane"]:
        sys.exit(f"more than include/orvane installed: {sorted((prefix / 'include').iterdir())}")
    for name in sorted(PUBLIC_HEADERS):
        source = root / f"alone_{name}.cpp"
        source.write_text(f"#include <orvane/{name}>\n")
        run(cxx, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
            str(source), *flags)


def without_library_path() -> dict[str, str]:
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    return env


def main() -> None:
    parser = argparse.ArgumentParser()
    for name in ("build-dir", "example-dir", "readme", "cmake", "generator", "make-program", "cxx"):
        parser.add_argument("--" + name, required=True)
    a = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="orvane-package-") as tmp:
        root = Path(tmp)
        prefix = root / "prefix"
        run(a.cmake, "--install", a.build_dir, "--prefix", str(prefix))
        # One version everywhere: the package metadata's, in the header and the pkg-config file.
        version = re.search(r'^version = "(.+)"$',
                            (Path(a.example_dir) / ".." / ".." / "pyproject.toml").read_text(),
                            re.M).group(1)
        header = (prefix / "include" / "orvane" / "version.hpp").read_text()
        pc = (prefix / "lib" / "pkgconfig" / "orvane.pc").read_text()
        if f'ORVANE_VERSION_STRING "{version}"' not in header or f"Version: {version}\n" not in pc:
            sys.exit(f"the installed version is not pyproject.toml's {version}")
        build = root / "example"
        run(a.cmake, "-S", a.example_dir, "-B", str(build), "-G", a.generator,
            f"-DCMAKE_MAKE_PROGRAM={a.make_program}", f"-DCMAKE_CXX_COMPILER={a.cxx}",
            "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_PREFIX_PATH={prefix}",
            "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
        cache = (build / "CMakeCache.txt").read_text()
        found = [line for line in cache.splitlines() if line.startswith("orvane_DIR:")]
        if not found or not found[0].split("=", 1)[1].startswith(str(prefix)):
            sys.exit(f"orvane was not found in the prefix: {found}")
        run(a.cmake, "--build", str(build))
        # The same program built with nothing but the pkg-config file's flags.
        env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / "lib" / "pkgconfig"))
        flags = run("pkg-config", "--cflags", "--libs", "orvane", "opencv4", env=env).split()
        if f"-I{prefix}/lib/pkgconfig/../../include" not in flags:
            sys.exit(f"pkg-config does not point into the prefix: {flags}")
        orvane_flags = run("pkg-config", "--cflags", "--libs", "orvane", env=env).split()
        check_headers(a.cxx, prefix, orvane_flags, root)
        # The .pc file's Libs carry the run-time path, so no -rpath and no LD_LIBRARY_PATH.
        by_pkg_config = root / "track_video_pc"
        run(a.cxx, "-O2", str(Path(a.example_dir) / "track_video.cpp"), "-o", str(by_pkg_config),
            *flags)

        # The README's example, built exactly as the README says (`g++ main.cpp $(pkg-config
        # --cflags --libs orvane)`), compiles without a warning, also from OpenCV's own headers,
        # and prints what the README says.
        section = Path(a.readme).read_text(encoding="utf-8").split("## Use from C++", 1)[1]
        code, output = re.findall(r"```(?:cpp)?\n(.*?)```", section, re.S)[1:3]
        (root / "readme.cpp").write_text(code)
        built = subprocess.run([a.cxx, "-Wall", "-Wextra", str(root / "readme.cpp"), "-o",
                                str(root / "readme"), *orvane_flags],
                               capture_output=True, text=True)
        if built.returncode != 0 or built.stderr:
            sys.exit(f"the README's C++ example does not build cleanly:\n{built.stderr}")
        printed = run(str(root / "readme"), env=without_library_path())
        if printed != output:
            sys.exit(f"the README's C++ example prints\n{printed}instead of\n{output}")

        frames = clip()
        (root / "clip").mkdir()
        for i, f in enumerate(frames):
            write_ppm(root / "clip" / f"{i:03d}.ppm", f)
        for program in (build / "track_video", by_pkg_config):
            for boxes in (BOXES[:1], BOXES):
                args = [str(program), str(root / "clip" / "%03d.ppm"), "--dt", str(DT)]
                for b in boxes:
                    args += ["--bbox", ",".join(map(str, b))]
                lines = run(*args, env=without_library_path()).splitlines()
                expected = python_rows(frames, boxes)
                what = f"{program.name}, {len(boxes)} targets"
                if lines[1:] != expected:
                    for got, want in zip(lines[1:], expected):
                        if got != want:
                            sys.exit(f"{what}: C++ row\n  {got}\ndiffers from Python's\n  {want}")
                    sys.exit(f"{what}: {len(lines) - 1} C++ rows, {len(expected)} Python")
                states = {line.split(",")[2] for line in expected}
                if states != {"confirmed"}:
                    sys.exit(f"the clip does not exercise tracking: states {states}")
                print(f"{what}: {len(expected)} rows equal")


if __name__ == "__main__":
    main()
