import contextlib
import io
import pathlib
import re

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_readme_example_prints_what_the_readme_says():
    text = README.read_text(encoding="utf-8")
    section = text.split("## Use from Python", 1)[1]
    code, output = re.findall(r"```(?:python)?\n(.*?)```", section, re.S)[:2]
    assert len(code.strip().splitlines()) == 5
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, str(README), "exec"), {})
    assert printed.getvalue() == output, "the README example's output changed; update README.md"


def test_readme_manifests_are_those_of_the_batch_help():
    from orvane_tools import batch

    section = README.read_text(encoding="utf-8").split("## Many videos at once", 1)[1]
    blocks = re.findall(r"```\n(.*?)```", section, re.S)
    assert batch.MANIFEST_CSV in blocks and batch.MANIFEST_JSONL in blocks
