"""Late binding to the expense components, typed early binding, events, and a container
without a screen for their controls.

The extension module automation._automation holds the calls into the runtime; this package
re-exports it with the parts written in Python.
"""

from automation._automation import *  # noqa: F401,F403  (the module's public names)
from automation._automation import __version__  # noqa: F401
