#!/usr/bin/env python3
"""Checks make_station_file.py: both layouts begin with the archive's published headers
byte for byte and have records whose fields agree with them, the older by-year header is
still there, station identifiers of every shape, the extra lines real files carry, sizes
kept in whole records, and bytes that depend only on the arguments."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "make_station_file.py")
HEADERS = os.path.join(HERE, os.pardir, "tests", "data", "ghcnh")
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


def published(name):
    with open(os.path.join(HEADERS, name), "rb") as f:
        return f.read()


def check_layout(layout, header_file, columns, fixed, year_column):
    data = generate("--layout", layout, "--records", "3000", "--station", "USW00094846")
    check(data.startswith(published(header_file)),
          f"{layout}: the header is not {header_file} byte for byte")
    lines = [line.decode("ascii") for line in records_of(data)]
    header = lines[0].split("|")
    check(len(header) == columns, f"{layout}: header of {len(header)} columns")
    check(header[fixed] == "temperature", f"{layout}: elements begin at {header[fixed]}")
    check(len(lines) == 3001, f"{layout}: {len(lines) - 1} data records, asked for 3000")
    stamps, empty, lengths = [], 0, []
    for line in lines[1:]:
        fields = line.split("|")
        check(len(fields) == columns, f"{layout}: {len(fields)} fields, header has {columns}")
        check(fields[0] == "USW00094846" and fields[1] == "CHICAGO O'HARE INTL AP",
              f"{layout}: record of {fields[:2]}")
        parts = fields[year_column:year_column + 5]
        check(all(re.fullmatch(r"\d{4}", p) if i == 0 else re.fullmatch(r"\d\d", p)
                  for i, p in enumerate(parts)), f"{layout}: date parts {parts}")
        if header[2] == "DATE":
            check(fields[2] == "{}-{}-{}T{}:{}:00".format(*parts),
                  f"{layout}: date {fields[2]} split as {parts}")
        float(fields[fixed - 3]), float(fields[fixed - 2]), float(fields[fixed - 1])
        stamps.append(parts)
        empty += fields.count("")
        lengths.append(len(line))
        # Each element's columns: all empty, or a value with its report type and source.
        for k in range(fixed, columns, 6):
            group = fields[k:k + 6]
            check(group == [""] * 6 or (group[0] and group[3].startswith("FM") and
                                        re.fullmatch(r"\d{6}-\d{5}", group[5])),
                  f"{layout}: element {header[k]} holds {group}")
    check(stamps[0][:4] == ["1948", "01", "01", "05"], f"{layout}: first record at {stamps[0]}")
    check(stamps == sorted(stamps), f"{layout}: records are not in time order")
    check(empty > len(lines) * 100, f"{layout}: hardly any empty fields")
    mean = sum(lengths) / len(lengths)
    check(500 < min(lengths) and max(lengths) < 1300 and 600 < mean < 1100,
          f"{layout}: records of {min(lengths)} to {max(lengths)} characters, {mean:.0f} on average")
    remarks = [line.split("|")[-6] for line in lines[1:]]
    check(sum(len(r) > 100 for r in remarks) > 1000, f"{layout}: short remarks")
    check(not any(line.endswith(" ") or "\r" in line for line in lines), "blanks or CR by default")


def check_layouts():
    check(generate("--records", "5") == generate("--records", "5", "--layout", "1.1.0"),
          "1.1.0 is not the default layout")
    check_layout("1.1.0", "header-v1.1.0.txt", 329, 11, 3)
    check_layout("1.0.1", "header-por-v1.0.1.txt", 238, 10, 2)
    check(generate("--records", "5", "--form", "year") == generate("--records", "5"),
          "1.1.0 by-year files have a layout of their own")


def check_station_identifiers():
    for station in ("UKU68-00010", "CAU0mt_st-1", "AEU041184-1", "USW00013967"):
        lines = records_of(generate("--records", "20", "--station", station))
        check(all(line.startswith(station.encode() + b"|") for line in lines[1:]),
              f"records of {station}")
    names = b"".join(generate("--records", "2", "--station", s)
                     for s in ("USW00094624", "UKU68-00010", "CAU0mt_st-1"))
    check(names.count(b"'") >= 6, "station names without apostrophes")
    refused = subprocess.run([sys.executable, GENERATOR, "--station", "USW0001473", "-"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(refused.returncode != 0, "a 10-character identifier was taken")


def check_extra_lines():
    header = published("header-v1.1.0.txt")
    data = generate("--records", "30", "--repeat-header", "7")
    lines = records_of(data)
    at = [i for i, line in enumerate(lines) if line + b"\n" == header]
    check(at == [0, 8, 16, 24, 32], f"--repeat-header 7: headers at lines {at}")
    check(len(lines) == 35, f"--repeat-header 7: {len(lines)} lines for 30 records")
    plain = generate("--records", "30")
    check(generate("--records", "30", "--empty-last-line") == plain + b"\n",
          "--empty-last-line is not one more line feed")
    check(generate("--records", "30", "--no-final-newline") == plain[:-1],
          "--no-final-newline is not the same without its last line feed")
    check(generate("--records", "30", "--crlf", "--empty-last-line").endswith(b"\r\n\r\n"),
          "--crlf --empty-last-line")
    check(generate("--records", "30", "--crlf", "--no-final-newline")[-2:] != b"\r\n" and
          generate("--records", "30", "--crlf", "--no-final-newline").count(b"\r\n") == 30,
          "--crlf --no-final-newline")
    sized = generate("--size", "100K", "--empty-last-line", "--repeat-header", "10")
    check(len(sized) <= 100 * 1024 and sized.endswith(b"\n\n"),
          f"--size 100K with extra lines: {len(sized)} bytes")


def check_year_form_and_options():
    data = generate("--records", "400", "--layout", "1.0.1", "--form", "year", "--crlf",
                    "--trailing-blanks")
    lines = records_of(data, b"\r\n")
    check(lines[0].startswith(b"STATION|DATE|LATITUDE|LONGITUDE|ELEVATION|NAME|temperature|"),
          f"by-year header {lines[0][:60]!r}")
    check(all(b"\n" not in line and b"\r" not in line for line in lines), "a line not in CR LF")
    blank = sum(line.endswith(b" ") for line in lines[1:])
    check(50 < blank < 200, f"{blank} of 400 records with trailing blanks")
    check(all(line.startswith(b"USW00014739|") for line in lines[1:]), "station identifier")
    fields = len(lines[0].split(b"|"))
    check(all(len(line.rstrip(b" ").split(b"|")) == fields for line in lines[1:]),
          "by-year records without the header's columns")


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


check_layouts()
check_station_identifiers()
check_extra_lines()
check_year_form_and_options()
check_sizes_and_seed()
for failure in failures[:20]:
    print("make_station_file.py:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
