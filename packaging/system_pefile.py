"""pefile, the PE reader of the packaging: Debian's python3-pefile, which is
installed for the system's Python; an interpreter of another origin first
on PATH (pyenv) finds it there.

  from system_pefile import pefile
"""
import sys

try:
    import pefile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

__all__ = ["pefile"]
