#!/usr/bin/env python3
"""Writes a realistic GHCNh station file (pipe-delimited text) for the benchmarks and tests.

Two layouts, as the archive has published them (their header lines are in
tests/data/ghcnh/, exactly as the published files begin):
  1.1.0  (default) one layout for the per-station and the by-year files, 329 columns:
         STATION|Station_name|DATE|Year|Month|Day|Hour|Minute|LATITUDE|LONGITUDE|ELEVATION|
         <53 elements>
  1.0.1  the per-station period-of-record file GHCNh_<ID>_por.psv, 238 columns:
         Station_ID|Station_name|Year|Month|Day|Hour|Minute|Latitude|Longitude|Elevation|
         <38 elements>; with --form year the older by-year header
         STATION|DATE|LATITUDE|LONGITUDE|ELEVATION|NAME|<38 elements>
Every element (temperature, dew_point_temperature, ..., remarks or REM) has six columns: the
value and its _Measurement_Code, _Quality_Code, _Report_Type, _Source_Code and
_Source_Station_ID. Data records follow in time order from 1948-01-01T05:00:00: routine
hourly reports, specials between them and three-hourly synoptic reports, each filling the
elements its kind of report carries and leaving the others empty (every column is there).
Lines end in LF unless --crlf; --trailing-blanks puts blanks after some records. What real
files carry besides their records on request: --repeat-header N (the header again after
every N data records), --empty-last-line (the file ends in two line feeds),
--no-final-newline (the last line without its line feed).

The same arguments give the same bytes (a fixed seed, Python's standard library only).

Examples:
  make_station_file.py --size 10MB GHCNh_USW00014739_por.psv
  make_station_file.py --layout 1.0.1 --size 1GB --crlf --trailing-blanks big.psv
  make_station_file.py --records 100 --station UKU68-00010 --repeat-header 40 - | head
"""

import argparse
import datetime
import os
import random
import re
import sys

HEADERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "data",
                       "ghcnh")
HEADER_FILES = {"1.1.0": "header-v1.1.0.txt", "1.0.1": "header-por-v1.0.1.txt"}

# The elements of the 1.0.1 by-year form, in its order.
ELEMENTS = [
    "temperature", "dew_point_temperature", "station_level_pressure", "sea_level_pressure",
    "wind_direction", "wind_speed", "wind_gust", "precipitation", "relative_humidity",
    "wet_bulb_temperature", "pres_wx_MW1", "pres_wx_MW2", "pres_wx_MW3", "pres_wx_AU1",
    "pres_wx_AU2", "pres_wx_AU3", "pres_wx_AW1", "pres_wx_AW2", "pres_wx_AW3", "snow_depth",
    "visibility", "altimeter", "pressure_3hr_change", "sky_cover_1", "sky_cover_2",
    "sky_cover_3", "sky_cover_baseht_1", "sky_cover_baseht_2", "sky_cover_baseht_3",
    "precipitation_3_hour", "precipitation_6_hour", "precipitation_9_hour",
    "precipitation_12_hour", "precipitation_15_hour", "precipitation_18_hour",
    "precipitation_21_hour", "precipitation_24_hour", "remarks",
]
ATTRIBUTES = ["Measurement_Code", "Quality_Code", "Report_Type", "Source_Code",
              "Source_Station_ID"]

# Identifier, name, latitude, longitude, elevation (m), ICAO call sign, USAF-WBAN source id.
# Not every identifier is [A-Z0-9]: the station list has "-", "_" and lower-case letters.
STATIONS = {
    "USW00014739": ("BOSTON LOGAN INTL AP", "42.3606", "-71.0097", "3.7", "KBOS", "725090-14739"),
    "USW00013874": ("ATLANTA HARTSFIELD INTL AP", "33.6301", "-84.4418", "308.2", "KATL",
                    "722190-13874"),
    "USW00094846": ("CHICAGO O'HARE INTL AP", "41.9950", "-87.9336", "201.8", "KORD",
                    "725300-94846"),
    "USW00013967": ("OKLAHOMA CY WILL ROGERS WORLD", "35.3883", "-97.6003", "389.8", "KOKC",
                    "723530-13967"),
    "USW00094624": ("MARTHA'S VINEYARD AP", "41.3931", "-70.6150", "20.1", "KMVY",
                    "725066-94624"),
    "UKU68-00010": ("KING'S LYNN", "52.7500", "0.4000", "5.0", "EGYM", "035300-99999"),
    "CAU0mt_st-1": ("ST. JOHN'S INTL", "47.6186", "-52.7519", "140.5", "CYYT", "718010-99999"),
    "AEU041184-1": ("ABU DHABI INTL", "24.4330", "54.6510", "26.8", "OMAA", "412170-99999"),
}

# Which elements each kind of report fills, and how often (per cent of its reports).
ROUTINE = {"temperature": 99, "dew_point_temperature": 98, "station_level_pressure": 95,
           "sea_level_pressure": 90, "wind_direction": 92, "wind_speed": 99, "wind_gust": 18,
           "precipitation": 30, "relative_humidity": 98, "wet_bulb_temperature": 97,
           "pres_wx_MW1": 25, "pres_wx_AU1": 20, "pres_wx_AW1": 15, "visibility": 99,
           "altimeter": 99, "sky_cover_1": 95, "sky_cover_2": 45, "sky_cover_3": 20,
           "sky_cover_baseht_1": 80, "sky_cover_baseht_2": 45, "sky_cover_baseht_3": 20,
           "remarks": 97}
SPECIAL = {"temperature": 60, "dew_point_temperature": 60, "wind_direction": 90,
           "wind_speed": 95, "wind_gust": 35, "precipitation": 40, "relative_humidity": 60,
           "pres_wx_MW1": 70, "pres_wx_MW2": 25, "pres_wx_AU1": 50, "pres_wx_AU2": 15,
           "visibility": 99, "altimeter": 95, "sky_cover_1": 99, "sky_cover_2": 60,
           "sky_cover_baseht_1": 99, "sky_cover_baseht_2": 60, "remarks": 99}
SYNOP = {"temperature": 99, "dew_point_temperature": 97, "station_level_pressure": 96,
         "sea_level_pressure": 96, "wind_direction": 95, "wind_speed": 99,
         "relative_humidity": 97, "wet_bulb_temperature": 90, "pres_wx_MW1": 30,
         "pres_wx_AW1": 25, "pres_wx_AW2": 8, "snow_depth": 8, "visibility": 95,
         "pressure_3hr_change": 90, "sky_cover_1": 70, "precipitation_3_hour": 35,
         "precipitation_6_hour": 45, "precipitation_12_hour": 20, "precipitation_24_hour": 12,
         "remarks": 95}
# The 1.1.0 layout's elements that the 1.0.1 one names otherwise, or that are new in it.
CANONICAL = {"REM": "remarks", "sky_condition": "sky_cover_1"}


def canonical(element):
    """The element's name in the tables above."""
    # The layers are the 1.0.1 sky covers; a summation, or a fourth layer, is seldom given.
    m = re.fullmatch(r"sky_cover_layer_(baseht_)?(\d)", element)
    if m:
        return f"sky_cover_{m.group(1) or ''}{m.group(2)}"
    return CANONICAL.get(element, element)


KINDS = [("FM15-METAR", ROUTINE, ["313", "343", "345"]),
         ("FM16-SPECI", SPECIAL, ["343", "345"]), ("FM12-SYNOP", SYNOP, ["4", "7", "382"])]

WEATHER = ["-RA:02", "RA:02", "+RA:02", "-SN:03", "SN:03", "BR:1", "FG:1", "HZ:1", "-DZ:02",
           "TS:7", "-FZRA:02", "UP:02", "BLSN:3"]
SKY = ["CLR:00", "FEW:02", "SCT:04", "BKN:07", "OVC:08", "VV:09"]
METAR_SKY = ["CLR", "FEW250", "SCT045", "BKN012 OVC030", "FEW020 SCT080", "OVC008",
             "BKN040 BKN250", "SCT009 OVC015"]
METAR_WX = ["", "", "", "", " -RA", " BR", " -SN", " +TSRA", " FG", " HZ", " -DZ BR"]

REMARK_GROUPS = ["PK WND 28035/1954", "WSHFT 1936", "RAB12E35", "SNB05", "TSB22 OCNL LTGIC",
                 "P0003", "60012", "70034", "10133 20078", "CIG 008V014", "VIS 1 1/2V3",
                 "PRESFR", "SLPNO", "FZRANO", "$", "BINOVC", "ACSL SW-W", "VIRGA E"]

SIZE_UNITS = {"": 1, "b": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "kb": 10**3,
              "mb": 10**6, "gb": 10**9, "kib": 1 << 10, "mib": 1 << 20, "gib": 1 << 30}
POOL = 512  # rendered variants per element and kind of report
CHUNK = 4 << 20


def parse_size(text):
    """'5000', '64K' (2^10), '10MB' (10^6), '1GiB' (2^30) -> bytes."""
    m = re.fullmatch(r"(\d+(?:\.\d+)?)([A-Za-z]*)", text.strip())
    if not m or m.group(2).lower() not in SIZE_UNITS:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (e.g. 5000, 64K, 10MB, 1GiB)")
    return int(float(m.group(1)) * SIZE_UNITS[m.group(2).lower()])


def published_header(layout):
    with open(os.path.join(HEADERS, HEADER_FILES[layout]), "rb") as f:
        line = f.read().decode("ascii")
    if not line.endswith("\n") or "\n" in line[:-1]:
        sys.exit(f"{HEADER_FILES[layout]}: not one header line")
    return line[:-1]


def header(layout, form):
    if layout == "1.0.1" and form == "year":
        columns = ["STATION", "DATE", "LATITUDE", "LONGITUDE", "ELEVATION", "NAME"]
        for element in ELEMENTS:
            columns.append(element)
            columns += [f"{element}_{a}" for a in ATTRIBUTES]
        return "|".join(columns)
    return published_header(layout)


def fixed_columns(header_line):
    """The columns before the first element, and the elements, of a header."""
    columns = header_line.split("|")
    first = columns.index("temperature")
    elements = columns[first::len(ATTRIBUTES) + 1]
    if len(columns) - first != len(elements) * (len(ATTRIBUTES) + 1):
        sys.exit("the header's element columns do not come in sixes")
    return columns[:first], elements


class Values:
    """Plausible values of one element, drawn from the generator's own random stream."""

    def __init__(self, rng, call_sign):
        self.rng = rng
        self.call_sign = call_sign

    def between(self, low, high, digits=1):
        return f"{low + (high - low) * self.rng.random():.{digits}f}"

    def pick(self, seq):
        return seq[self.rng.getrandbits(16) % len(seq)]

    def value(self, element):
        if element in ("temperature", "wet_bulb_temperature"):
            return self.between(-25.0, 36.0)
        if element == "dew_point_temperature":
            return self.between(-30.0, 26.0)
        if element in ("station_level_pressure", "sea_level_pressure", "altimeter"):
            return self.between(980.0, 1040.0)
        if element == "wind_direction":
            return str(10 * (self.rng.getrandbits(8) % 37))
        if element in ("wind_speed", "wind_gust"):
            return self.between(0.0, 22.0)
        if element.startswith("precipitation"):
            return self.pick(["0.0", "0.0", "0.0", "0.3", "0.5", "1.0", "2.3", "5.8", "12.7"])
        if element == "relative_humidity":
            return str(15 + self.rng.getrandbits(7) % 86)
        if element.startswith("pres_wx"):
            return self.pick(WEATHER)
        if element == "snow_depth":
            return str(1 + self.rng.getrandbits(6))
        if element == "visibility":
            return self.pick(["16.093", "16.093", "16.093", "11.265", "8.047", "4.828", "1.609",
                              "0.402"])
        if element == "pressure_3hr_change":
            return self.between(-3.5, 3.5)
        if element.startswith("sky_cover_baseht"):
            return str(30 * (1 + self.rng.getrandbits(8) % 250))
        if element.startswith("sky_cover"):
            return self.pick(SKY)
        return self.remarks()

    def remarks(self):
        r = self.rng
        t, d = r.getrandbits(6) % 60 - 25, r.getrandbits(6) % 55 - 30
        deg = lambda v: f"M{-v:02d}" if v < 0 else f"{v:02d}"
        day, hour = 1 + r.getrandbits(5) % 28, r.getrandbits(5) % 24
        text = (f"MET{90 + r.getrandbits(6):03d}{1 + r.getrandbits(4) % 12:02d}/{day:02d}/"
                f"{r.getrandbits(7) % 100:02d} {hour:02d}:54:00 METAR {self.call_sign} "
                f"{day:02d}{hour:02d}54Z {10 * (r.getrandbits(6) % 37):03d}"
                f"{r.getrandbits(5) % 25:02d}KT 10SM{self.pick(METAR_WX)} "
                f"{self.pick(METAR_SKY)} {deg(t)}/{deg(d)} A{2900 + r.getrandbits(8) % 190} "
                f"RMK AO2 SLP{r.getrandbits(10) % 1000:03d}")
        # Some reports carry more remark groups, as the archive's do.
        for _ in range(r.getrandbits(2)):
            text += " " + self.pick(REMARK_GROUPS)
        return text + f" T{r.getrandbits(11) % 2000:04d}{r.getrandbits(11) % 2000:04d}"


def element_pools(rng, elements, call_sign, source_id):
    """For each kind of report, each element's columns as a list of rendered variants."""
    values = Values(rng, call_sign)
    empty = "|" * (len(ATTRIBUTES))
    pools = []
    for report_type, fills, sources in KINDS:
        kind = []
        for element in elements:
            share = fills.get(canonical(element), 0)
            variants = []
            for _ in range(POOL):
                if rng.getrandbits(7) % 100 >= share:
                    variants.append(empty)
                    continue
                quality = values.pick(["", "", "", "1", "5", "9"])
                measurement = values.pick(["", "", "", "4", "7"])
                variants.append(f"{values.value(canonical(element))}|{measurement}|{quality}|"
                                f"{report_type}|{values.pick(sources)}|{source_id}")
            kind.append(variants)
        pools.append(kind)
    return pools


def times(rng):
    """Report kind and time of every report, in order: synoptic ones on the hour every three
    hours, routine ones on the hour (from 1965 at 51 past), specials in between (more of them
    from 2000, as automated stations report more)."""
    t = datetime.datetime(1948, 1, 1, 5, 0)
    hour = datetime.timedelta(hours=1)
    while True:
        if t.hour % 3 == 0:
            yield 2, t
        if t.year < 1965:
            yield 0, t
        specials = sorted(5 + rng.getrandbits(5) % 40 for _ in range(2 if t.year >= 2000 else 1))
        for i, minute in enumerate(specials):
            if rng.getrandbits(3) < (3 if i == 0 else 4):
                yield 1, t.replace(minute=minute)
        if t.year >= 1965:
            yield 0, t.replace(minute=51)
        t += hour


def records(args, header_line):
    rng = random.Random(args.seed)
    name, lat, lon, elev, call_sign, source_id = STATIONS.get(
        args.station, ("GENERATED STATION", "40.0000", "-100.0000", "500.0", "KXXX",
                       "999999-99999"))
    fixed, elements = fixed_columns(header_line)
    pools = element_pools(rng, elements, call_sign, source_id)
    mask = POOL - 1
    for kind, t in times(rng):
        date = t.strftime("%Y-%m-%dT%H:%M:%S")
        parts = t.strftime("%Y|%m|%d|%H|%M")
        if fixed[0] == "STATION" and fixed[1] == "DATE":  # 1.0.1 by year
            head = f"{args.station}|{date}|{lat}|{lon}|{elev}|{name}"
        elif "DATE" in fixed:  # 1.1.0
            head = f"{args.station}|{name}|{date}|{parts}|{lat}|{lon}|{elev}"
        else:  # 1.0.1 per station
            head = f"{args.station}|{name}|{parts}|{lat}|{lon}|{elev}"
        groups = [variants[rng.getrandbits(16) & mask] for variants in pools[kind]]
        tail = ""
        if args.trailing_blanks and rng.getrandbits(2) == 0:
            tail = " " * (1 + rng.getrandbits(3))
        yield f"{head}|{'|'.join(groups)}{tail}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0], epilog=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="file to write, or - for standard output")
    amount = parser.add_mutually_exclusive_group()
    amount.add_argument("--size", type=parse_size, default=parse_size("10MB"),
                        help="at most this many bytes, in whole records (default 10MB)")
    amount.add_argument("--records", type=int, help="this many data records")
    parser.add_argument("--layout", choices=["1.1.0", "1.0.1"], default="1.1.0",
                        help="the archive's version of the layout (default 1.1.0)")
    parser.add_argument("--form", choices=["station", "year"], default="station",
                        help="per-station period-of-record file (default) or by-year file; "
                             "the same layout in 1.1.0")
    parser.add_argument("--station", default="USW00014739",
                        help="11-character station identifier (default USW00014739)")
    parser.add_argument("--crlf", action="store_true", help="end lines in CR LF")
    parser.add_argument("--trailing-blanks", action="store_true",
                        help="put 1 to 8 blanks after about a quarter of the records")
    parser.add_argument("--repeat-header", type=int, metavar="N", default=0,
                        help="the header line again after every N data records")
    parser.add_argument("--empty-last-line", action="store_true",
                        help="an empty line at the end (the file ends in two line ends)")
    parser.add_argument("--no-final-newline", action="store_true",
                        help="the last line without its line end")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    args = parser.parse_args()
    if len(args.station) != 11 or "|" in args.station:
        parser.error("a GHCN station identifier has 11 characters, none of them |")
    if args.repeat_header < 0:
        parser.error("--repeat-header takes a number of records, 1 or more")

    end = "\r\n" if args.crlf else "\n"
    header_line = header(args.layout, args.form)
    limit = None if args.records is not None else args.size
    tail = end if args.empty_last_line else ""
    out = sys.stdout.buffer if args.output == "-" else open(args.output, "wb")
    lines = [header_line + end]
    written = len(lines[0])
    if limit is not None and written + len(tail) > limit:
        parser.error(f"{limit} bytes do not hold the header ({written} bytes)")
    chunk_bytes = written
    count = 0
    for line in records(args, header_line):
        if args.records is not None and count == args.records:
            break
        line += end
        if args.repeat_header and count and count % args.repeat_header == 0:
            line = header_line + end + line
        if limit is not None and written + len(line) + len(tail) > limit:
            break
        lines.append(line)
        chunk_bytes += len(line)
        written += len(line)
        count += 1
        if chunk_bytes >= CHUNK:
            # The last line stays: its line end may yet be taken off.
            out.write("".join(lines[:-1]).encode("ascii"))
            lines, chunk_bytes = lines[-1:], len(lines[-1])
    if tail:
        lines.append(tail)
    elif args.no_final_newline:
        lines[-1] = lines[-1][:-len(end)]
    out.write("".join(lines).encode("ascii"))
    out.flush()
    if out is not sys.stdout.buffer:
        out.close()


if __name__ == "__main__":
    main()
