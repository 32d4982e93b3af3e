/* c_loop.c: the yardstick wbanstamp is measured against: the same transform in a plain C loop,
 * with the input read and the output written in chunks of 1 MiB.
 * Header records ("STATION" first, in any case: "Station_ID|..." too) are copied; in every
 * other record characters 4 up to the one before the first "|" receive the WBAN number
 * zero-filled to that width (asterisks when it does not fit); trailing blanks are dropped;
 * every record ends in CR LF.
 * Usage: c_loop IN OUT WBAN [READ_BYTES [field]]   (READ_BYTES: largest read, default 1 MiB;
 * "field": each record is first copied into a 10000-byte field, as the tool reads it) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { chunk = 1 << 20 };

static char in[2 * chunk];
static char out[2 * chunk];
static size_t out_used;

static void flush_out(int fd) {
  size_t done = 0;
  while (done < out_used) {
    const ssize_t n = write(fd, out + done, out_used - done);
    if (n <= 0) {
      perror("write");
      exit(1);
    }
    done += (size_t)n;
  }
  out_used = 0;
}

static int is_header(const char *r, size_t n) {
  if (n < 7) return 0;
  for (size_t i = 0; i < 7; ++i)
    if ((r[i] & ~0x20) != "STATION"[i]) return 0;
  return 1;
}

static void stamp(char *r, size_t n, long wban) {
  if (is_header(r, n)) return;
  const char *bar = memchr(r, '|', n);
  if (bar == NULL || bar - r < 4) {
    fprintf(stderr, "record cannot be stamped\n");
    exit(1);
  }
  const size_t w = (size_t)(bar - r) - 3;
  long v = wban;
  for (size_t i = w; i > 0; --i, v /= 10) r[3 + i - 1] = (char)('0' + v % 10);
  if (v != 0) memset(r + 3, '*', w);
}

static char field[10000];
static int through_field;

static void put_record(int fd, char *r, size_t n, long wban) {
  if (through_field && n <= sizeof field) r = memcpy(field, r, n);
  if (n > 0 && r[n - 1] == '\r') --n;
  stamp(r, n, wban);
  while (n > 0 && r[n - 1] == ' ') --n;
  if (out_used + n + 2 > chunk) flush_out(fd);
  if (n + 2 > sizeof out) {
    fprintf(stderr, "record too long\n");
    exit(1);
  }
  memcpy(out + out_used, r, n);
  out_used += n;
  out[out_used++] = '\r';
  out[out_used++] = '\n';
}

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6 || (argc == 6 && strcmp(argv[5], "field") != 0)) {
    fprintf(stderr, "usage: c_loop IN OUT WBAN [READ_BYTES [field]]\n");
    return 2;
  }
  through_field = argc == 6;
  const int ifd = open(argv[1], O_RDONLY);
  const int ofd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ifd < 0 || ofd < 0) {
    perror("open");
    return 1;
  }
  const long wban = strtol(argv[3], NULL, 10);
  size_t ask = argc >= 5 ? (size_t)strtoul(argv[4], NULL, 10) : chunk;
  if (ask == 0 || ask > chunk) ask = chunk;
  size_t held = 0;
  for (;;) {
    const size_t room = sizeof in - held;
    const ssize_t got = read(ifd, in + held, room < ask ? room : ask);
    if (got < 0) {
      perror("read");
      return 1;
    }
    if (got == 0) break;
    held += (size_t)got;
    char *start = in;
    char *lf;
    while ((lf = memchr(start, '\n', (size_t)(in + held - start))) != NULL) {
      put_record(ofd, start, (size_t)(lf - start), wban);
      start = lf + 1;
    }
    held = (size_t)(in + held - start);
    if (held == sizeof in) {
      fprintf(stderr, "record too long\n");
      return 1;
    }
    memmove(in, start, held);
  }
  if (held > 0) put_record(ofd, in, held, wban);
  flush_out(ofd);
  close(ofd);
  return 0;
}
