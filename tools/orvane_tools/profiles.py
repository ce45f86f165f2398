"""The tracking profiles as orvane-track describes them, read from the module's one table
(`orvane.TrackerConfig.profiles()`): one line per group of names that select the same tuning,
orvane-track's own default first. A new group is one more entry in that table."""

from __future__ import annotations

from typing import NamedTuple

import orvane


class ProfileGroup(NamedTuple):
    name: str
    aliases: tuple[str, ...]
    purpose: str


# The profile orvane-track uses unless told otherwise (orvane.Tracker() keeps "default").
DEFAULT_PROFILE = "sky"


def _groups() -> tuple[ProfileGroup, ...]:
    groups = [ProfileGroup(name, tuple(aliases), purpose)
              for name, aliases, purpose in orvane.TrackerConfig.profiles()]
    groups.sort(key=lambda g: g.name != DEFAULT_PROFILE)  # stable: the table's order otherwise
    return tuple(g._replace(purpose=f"orvane-track's default, {g.purpose}")
                 if g.name == DEFAULT_PROFILE else g for g in groups)


PROFILE_GROUPS = _groups()


def profile_names() -> list[str]:
    """Every accepted name, each group's own name first."""
    return [n for g in PROFILE_GROUPS for n in (g.name, *g.aliases)]
