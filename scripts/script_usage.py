"""The command lines of the project's python scripts, as of its bash
scripts: --help prints the usage (the script's docstring) on standard
output and exits 0; a wrong command line is named on standard error with
exit status 2."""
import os
import sys


def usage_error(message):
    name = os.path.basename(sys.argv[0])
    print(f"{name}: {message} (try 'scripts/{name} --help')",
          file=sys.stderr)
    sys.exit(2)


def show_usage_if_asked(doc, argv):
    if "--help" in argv or "-h" in argv:
        print(doc.strip())
        sys.exit(0)


def operands(doc, names):
    """The script's arguments, one for each of |names|, none an option."""
    argv = sys.argv[1:]
    show_usage_if_asked(doc, argv)
    if len(argv) != len(names) or any(a.startswith("-") for a in argv):
        usage_error("takes " + " ".join(names))
    return argv
