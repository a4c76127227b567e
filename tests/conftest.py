"""Loads the tests' library (tests/common) for every Python case below this folder."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
# Its checks are plain asserts: pytest shows their values when one fails.
pytest.register_assert_rewrite("desktop", "harness")

pytest_plugins = ["zentrak_fixtures"]
