"""The tracking profiles as orvane-track describes them: one line per group of names that select
the same tuning. A new group is one more entry here."""

from __future__ import annotations

from typing import NamedTuple


class ProfileGroup(NamedTuple):
    name: str
    aliases: tuple[str, ...]
    purpose: str


PROFILE_GROUPS = (
    ProfileGroup(
        "sky", (),
        "orvane-track's default, the best measured on recorded sky footage: the default tuning for "
        "fainter targets, a box kept at the scale you drew, and a search of the whole frame after "
        "a cut to another view",
    ),
    ProfileGroup(
        "default", ("pi4-target", "raspi4-target", "pi-target"),
        "the general choice: grey-level measurement with a clutter penalty, learning only from "
        "confident frames",
    ),
    ProfileGroup(
        "correlation", ("mosse",),
        "adds a correlation filter, for targets with texture of their own",
    ),
    ProfileGroup(
        "adaptive", ("adaptive-target", "hybrid-target", "correlation-pi4", "sota-target"),
        "correlation filter and its assist with looser size limits, for targets that grow or "
        "shrink",
    ),
    ProfileGroup(
        "fast-sky", ("sky-fast",),
        "the base tuning: colour measurement and a re-acquisition search on every miss, for an "
        "open sky",
    ),
    ProfileGroup(
        "birds", ("close-pass",),
        "birds and close passes: a stronger clutter penalty and a wider motion ambiguity radius",
    ),
    ProfileGroup(
        "missile", ("scale-target",),
        "fast targets that change size: a wide search, a high speed limit, a wide scale range",
    ),
)


# The profile orvane-track uses unless told otherwise (orvane.Tracker() keeps "default").
DEFAULT_PROFILE = "sky"


def profile_names() -> list[str]:
    """Every accepted name, each group's own name first."""
    return [n for g in PROFILE_GROUPS for n in (g.name, *g.aliases)]
