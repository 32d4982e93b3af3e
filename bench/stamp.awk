# stamp.awk: the same transform as wbanstamp in awk, for comparison. Header records
# ("STATION" first, in any case: "Station_ID|..." too) are copied; in every other record
# characters 4 up to the one before the first "|" receive the WBAN number zero-filled to that
# width; trailing blanks are dropped; every record ends in CR LF.
# Usage: mawk -v wban=14739 -f stamp.awk IN > OUT
BEGIN { ORS = "\r\n" }
{
  line = $0
  sub(/\r$/, "", line)
  if (toupper(substr(line, 1, 7)) != "STATION") {
    p = index(line, "|")
    line = substr(line, 1, 3) sprintf("%0" (p - 4) "d", wban) substr(line, p)
  }
  sub(/ +$/, "", line)
  print line
}
