"""The Windows cases run side by side, each in a Wine prefix of its own: a copy of the one that the
case wine-prefix makes once per test run (a CTest fixture)."""

import pytest


@pytest.fixture
def paths(paths, request):
    if not request.node.get_closest_marker("makes_wine_prefix"):
        paths.wine_prefix = request.getfixturevalue("wine_prefix")
    return paths
