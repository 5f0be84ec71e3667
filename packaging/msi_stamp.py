#!/usr/bin/python3
"""Gives a Windows Installer package made by wixl a fixed package code and
fixed dates, for packages that are the same bytes for the same inputs.

  msi_stamp.py PACKAGE.msi PACKAGE_CODE EPOCH

wixl writes a random package code (the summary information's revision
number) and the time it ran as the creation and last-saved dates, and
ignores <Package Id>; this sets the package code to PACKAGE_CODE (a GUID)
and both dates to EPOCH (seconds since 1970, UTC) through libmsi, the
library wixl itself writes with. Debian's GObject bindings of libmsi live
in Debian's own Python, hence the interpreter above.
"""
import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

# Seconds from 1601-01-01 (a FILETIME's start) to 1970-01-01.
FILETIME_EPOCH_OFFSET = 11644473600


def stamp(path, package_code, epoch):
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
    summary = Libmsi.SummaryInfo.new(database, 16)
    summary.set_string(Libmsi.Property.UUID, "{%s}" % package_code.upper())
    filetime = (epoch + FILETIME_EPOCH_OFFSET) * 10_000_000
    summary.set_filetime(Libmsi.Property.CREATED_TM, filetime)
    summary.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
    summary.persist()
    database.commit()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1].strip())
    stamp(sys.argv[1], sys.argv[2], int(sys.argv[3]))


if __name__ == "__main__":
    main()
