#!/usr/bin/env python3
"""Checks make_station_file.py: both forms have the archive's headers and records whose
fields agree with them, sizes are kept in whole records, and the bytes depend only on the
arguments."""

import os
import re
import subprocess
import sys
import tempfile

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_station_file.py")
failures = []


def generate(*args):
    return subprocess.run([sys.executable, GENERATOR, *args, "-"], check=True,
                          stdout=subprocess.PIPE).stdout


def check(condition, what):
    if not condition:
        failures.append(what)


def records_of(data, end=b"\n"):
    check(data.endswith(end), "the file does not end in a whole line")
    return data[:-len(end)].split(end)


def check_station_form():
    data = generate("--records", "3000", "--station", "USW00094846")
    lines = [line.decode("ascii") for line in records_of(data)]
    header = lines[0].split("|")
    check(header[:11] == ["Station_ID", "Station_name", "DATE", "Year", "Month", "Day", "Hour",
                          "Minute", "Latitude", "Longitude", "Elevation"],
          f"per-station header begins {header[:11]}")
    check(header[11:17] == ["temperature"] + [f"temperature_{a}" for a in (
        "Measurement_Code", "Quality_Code", "Report_Type", "Source_Code", "Source_Station_ID")],
        f"element columns begin {header[11:17]}")
    check("visibility_Source_Station_ID" in header and header[-1] == "remarks_Source_Station_ID",
          "element columns lack visibility or end elsewhere than remarks")
    check(len(lines) == 3001, f"{len(lines) - 1} data records, asked for 3000")
    dates, empty = [], 0
    for line in lines[1:]:
        fields = line.split("|")
        check(len(fields) == len(header), f"{len(fields)} fields, header has {len(header)}")
        check(fields[0] == "USW00094846" and fields[1] == "CHICAGO OHARE INTL AP",
              f"record of {fields[:2]}")
        m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):00", fields[2])
        check(m is not None, f"date {fields[2]}")
        if m:
            check([int(g) for g in m.groups()] == [int(f) for f in fields[3:8]],
                  f"date {fields[2]} split as {fields[3:8]}")
        float(fields[8]), float(fields[9]), float(fields[10])
        dates.append(fields[2])
        empty += fields.count("")
    check(lines[1].split("|")[2] == "1948-01-01T05:00:00", "the first record is not 1948-01-01T05")
    check(dates == sorted(dates), "records are not in time order")
    check(empty > len(lines) * 100, "hardly any empty fields")
    check(not any(line.endswith(" ") or "\r" in line for line in lines), "blanks or CR by default")


def check_year_form_and_options():
    data = generate("--records", "400", "--form", "year", "--crlf", "--trailing-blanks")
    lines = records_of(data, b"\r\n")
    check(lines[0].startswith(b"STATION|DATE|LATITUDE|LONGITUDE|ELEVATION|NAME|temperature|"),
          f"by-year header {lines[0][:60]!r}")
    check(all(b"\n" not in line and b"\r" not in line for line in lines), "a line not in CR LF")
    blank = sum(line.endswith(b" ") for line in lines[1:])
    check(50 < blank < 200, f"{blank} of 400 records with trailing blanks")
    check(all(line.startswith(b"USW00014739|") for line in lines[1:]), "station identifier")


def check_sizes_and_seed():
    for size, limit in (("20000", 20000), ("64K", 65536), ("1MB", 10**6)):
        data = generate("--size", size)
        check(len(data) <= limit and len(data) > limit - 2000,
              f"--size {size}: {len(data)} bytes")
        check(data.endswith(b"\n"), f"--size {size}: cut inside a record")
    check(generate("--size", "200K") == generate("--size", "200K"), "same arguments, other bytes")
    check(generate("--size", "200K") != generate("--size", "200K", "--seed", "2"),
          "another seed, the same bytes")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "GHCNh_USW00014739_por.psv")
        subprocess.run([sys.executable, GENERATOR, "--records", "10", path], check=True)
        with open(path, "rb") as f:
            check(f.read() == generate("--records", "10"), "the file differs from the stream")


check_station_form()
check_year_form_and_options()
check_sizes_and_seed()
for failure in failures[:20]:
    print("make_station_file.py:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
