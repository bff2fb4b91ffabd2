"""The Kestrin tools on numpy arrays."""
# The installed package: the extension module (built from python/module.cpp) with, in a pip
# install, the host library, the plug-in and the OpenImageIO module beside it.
from .kestrin import *  # noqa: F401,F403
from .kestrin import __doc__, __version__  # noqa: F401
