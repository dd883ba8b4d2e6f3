/*
 * floor: the least a client must do for one DevTools Protocol command.
 *
 *   floor <port> eval <expression>            Runtime.evaluate, print the value
 *   floor <port> evaln <n> <expression>       the same n times on one connection
 *   floor <port> list                         GET /json, print the body
 *   floor <port> screenshot <params> <file>   Page.captureScreenshot with the
 *                                             given params (a JSON object),
 *                                             Base64-decode "data" into file
 *   floor <port> seq <method> <params> ...    the given commands in turn on
 *                                             one connection, each answer
 *                                             awaited (an error ends it);
 *                                             prints the last one's value
 *   floor <port> click <selector>             the least a click takes: one
 *                                             Runtime.evaluate that scrolls the
 *                                             element into view and measures
 *                                             its centre, then a mouse move,
 *                                             press and release there; no
 *                                             checks of any kind
 *
 * Plain sockets and libc only: GET /json on 127.0.0.1:<port>, take the first
 * target of type "page", open its WebSocket (no check of the accept key),
 * send the command as one masked text frame, read frames until the answer
 * with id 1 arrives. A string value is printed decoded from its JSON
 * escapes; any other value (or a result without one) is printed raw.
 * Nothing else: it is the yardstick that the real tool is measured against.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

static void die(const char *what) {
  fprintf(stderr, "floor: %s\n", what);
  exit(1);
}

static int dial(const char *host, int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) die("host is not an IPv4 address");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) die("connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

static void writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) die("write");
    p += w;
    n -= (size_t)w;
  }
}

/* A growable receive buffer: bytes [0, len) read so far, [pos, len) unread. */
struct buf {
  char *p;
  size_t len, cap, pos;
};

static void need(struct buf *b, size_t more) {
  if (b->len + more <= b->cap) return;
  size_t cap = b->cap ? b->cap : 65536;
  while (cap < b->len + more) cap *= 2;
  b->p = realloc(b->p, cap);
  if (!b->p) die("out of memory");
  b->cap = cap;
}

/* Reads more bytes; dies at end of stream. */
static void fill(int fd, struct buf *b) {
  need(b, 65536);
  ssize_t r = read(fd, b->p + b->len, b->cap - b->len);
  if (r <= 0) die("read");
  b->len += (size_t)r;
}

/* Ensures n unread bytes are buffered. */
static void want(int fd, struct buf *b, size_t n) {
  if (b->len - b->pos >= n) return;
  need(b, n - (b->len - b->pos));
  while (b->len - b->pos < n) {
    ssize_t r = read(fd, b->p + b->len, b->cap - b->len);
    if (r <= 0) die("read");
    b->len += (size_t)r;
  }
}

/* The end of the header block (index past "\r\n\r\n"), reading as needed. */
static size_t headerEnd(int fd, struct buf *b) {
  for (;;) {
    if (b->len >= 4) {
      char *e = memmem(b->p, b->len, "\r\n\r\n", 4);
      if (e) return (size_t)(e - b->p) + 4;
    }
    fill(fd, b);
  }
}

/* GET /json; returns the body (NUL-terminated), its length in *n. */
static char *getTargets(int port, size_t *n) {
  int fd = dial("127.0.0.1", port);
  char req[128];
  int rl = snprintf(req, sizeof req, "GET /json HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
  writeAll(fd, req, (size_t)rl);
  struct buf b = {0};
  size_t he = headerEnd(fd, &b);
  char *cl = memmem(b.p, he, "Content-Length:", 15);
  if (!cl) cl = memmem(b.p, he, "content-length:", 15);
  if (!cl) die("no Content-Length in /json answer");
  size_t len = strtoul(cl + 15, NULL, 10);
  b.pos = he;
  want(fd, &b, len);
  need(&b, 1);
  close(fd);
  b.p[he + len] = 0;
  *n = len;
  return b.p + he;
}

/* The end of the JSON string starting after the opening quote at s. */
static const char *strEnd(const char *s, const char *end) {
  while (s < end && *s != '"') s += (*s == '\\') ? 2 : 1;
  return s;
}

/* In the target list, the webSocketDebuggerUrl of the first page. */
static char *pageWsUrl(char *body, size_t n) {
  const char *end = body + n;
  char *p = body;
  int depth = 0;
  char *objStart = NULL;
  for (; p < end; p++) {
    if (*p == '"') {
      p = (char *)strEnd(p + 1, end);
      continue;
    }
    if (*p == '{') {
      if (++depth == 1) objStart = p;
    } else if (*p == '}') {
      if (--depth != 0) continue;
      /* One target object: [objStart, p]. Look at its top-level members. */
      int isPage = 0;
      char *url = NULL;
      size_t urlLen = 0;
      int d = 0;
      for (char *q = objStart + 1; q < p; q++) {
        if (*q == '{' || *q == '[') d++;
        if (*q == '}' || *q == ']') d--;
        if (*q != '"') continue;
        char *ke = (char *)strEnd(q + 1, p);
        size_t kl = (size_t)(ke - q - 1);
        char *key = q + 1;
        q = ke;
        if (d != 0) continue;
        char *v = ke + 1;
        while (v < p && (*v == ' ' || *v == '\n' || *v == '\r' || *v == '\t')) v++;
        if (v >= p || *v != ':') continue;
        v++;
        while (v < p && (*v == ' ' || *v == '\n' || *v == '\r' || *v == '\t')) v++;
        if (v >= p || *v != '"') continue;
        char *ve = (char *)strEnd(v + 1, p);
        if (kl == 4 && memcmp(key, "type", 4) == 0) isPage = (ve - v - 1 == 4 && memcmp(v + 1, "page", 4) == 0);
        if (kl == 20 && memcmp(key, "webSocketDebuggerUrl", 20) == 0) {
          url = v + 1;
          urlLen = (size_t)(ve - v - 1);
        }
        q = ve;
      }
      if (isPage && url) {
        url[urlLen] = 0;
        return url;
      }
    }
  }
  die("no page target");
  return NULL;
}

/* Opens the WebSocket at ws://host:port/path; returns the socket. */
static int wsOpen(const char *url, struct buf *b) {
  if (strncmp(url, "ws://", 5) != 0) die("not a ws:// URL");
  const char *hp = url + 5;
  const char *slash = strchr(hp, '/');
  if (!slash) slash = hp + strlen(hp);
  const char *colon = memchr(hp, ':', (size_t)(slash - hp));
  char host[256];
  size_t hl = (size_t)((colon ? colon : slash) - hp);
  if (hl >= sizeof host) die("host too long");
  memcpy(host, hp, hl);
  host[hl] = 0;
  int port = colon ? atoi(colon + 1) : 80;
  int fd = dial(host, port);
  char req[1024];
  int rl = snprintf(req, sizeof req,
                    "GET %s HTTP/1.1\r\nHost: %.*s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                    *slash ? slash : "/", (int)(slash - hp), hp);
  if (rl <= 0 || (size_t)rl >= sizeof req) die("request too long");
  writeAll(fd, req, (size_t)rl);
  size_t he = headerEnd(fd, b);
  if (he < 12 || memcmp(b->p + 9, "101", 3) != 0) die("handshake refused");
  b->pos = he;
  return fd;
}

/* Sends text as one masked text frame. */
static void wsSend(int fd, const char *text, size_t n) {
  unsigned char *f = malloc(n + 14);
  if (!f) die("out of memory");
  size_t h = 0;
  f[h++] = 0x81;
  if (n < 126) {
    f[h++] = (unsigned char)(0x80 | n);
  } else if (n <= 0xFFFF) {
    f[h++] = 0xFE;
    f[h++] = (unsigned char)(n >> 8);
    f[h++] = (unsigned char)n;
  } else {
    f[h++] = 0xFF;
    for (int s = 56; s >= 0; s -= 8) f[h++] = (unsigned char)((uint64_t)n >> s);
  }
  unsigned char mask[4];
  if (getrandom(mask, 4, 0) != 4) die("getrandom");
  memcpy(f + h, mask, 4);
  h += 4;
  for (size_t i = 0; i < n; i++) f[h + i] = (unsigned char)text[i] ^ mask[i & 3];
  writeAll(fd, (char *)f, h + n);
  free(f);
}

/* Reads one frame; returns its payload (unmasked, in the buffer), length in *n. */
static char *wsRecv(int fd, struct buf *b, size_t *n) {
  want(fd, b, 2);
  unsigned char *h = (unsigned char *)b->p + b->pos;
  if ((h[0] & 0x0F) == 8) die("connection closed");
  int masked = h[1] & 0x80;
  uint64_t len = h[1] & 0x7F;
  size_t hl = 2;
  if (len == 126) hl += 2;
  if (len == 127) hl += 8;
  if (masked) hl += 4;
  want(fd, b, hl);
  h = (unsigned char *)b->p + b->pos;
  if (len == 126) len = ((uint64_t)h[2] << 8) | h[3];
  if (len == 127) {
    len = 0;
    for (int i = 2; i < 10; i++) len = (len << 8) | h[i];
  }
  want(fd, b, hl + len);
  need(b, 1); /* a spare byte after the payload, for a terminator */
  h = (unsigned char *)b->p + b->pos;
  char *payload = (char *)h + hl;
  if (masked) {
    const unsigned char *m = h + hl - 4;
    for (uint64_t i = 0; i < len; i++) payload[i] ^= (char)m[i & 3];
  }
  b->pos += hl + len;
  *n = len;
  return payload;
}

/* Appends s as a JSON string literal to out (which has room: 6 bytes per input byte + 2). */
static size_t jsonQuote(char *out, const char *s) {
  size_t o = 0;
  out[o++] = '"';
  for (; *s; s++) {
    unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\') {
      out[o++] = '\\';
      out[o++] = (char)c;
    } else if (c < 0x20) {
      o += (size_t)sprintf(out + o, "\\u%04x", c);
    } else {
      out[o++] = (char)c;
    }
  }
  out[o++] = '"';
  return o;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static unsigned hex4(const char *p) {
  unsigned v = 0;
  for (int i = 0; i < 4; i++) {
    int h = hexval(p[i]);
    if (h < 0) die("bad \\u escape");
    v = (v << 4) | (unsigned)h;
  }
  return v;
}

/* Decodes the JSON string body [s, end) in place; returns the decoded length. */
static size_t unescape(char *s, const char *end) {
  char *o = s;
  const char *p = s;
  while (p < end) {
    const char *bs = memchr(p, '\\', (size_t)(end - p));
    if (!bs) bs = end;
    if (o != p) memmove(o, p, (size_t)(bs - p));
    o += bs - p;
    p = bs;
    if (p >= end) break;
    char e = p[1];
    p += 2;
    switch (e) {
      case 'n': *o++ = '\n'; break;
      case 't': *o++ = '\t'; break;
      case 'r': *o++ = '\r'; break;
      case 'b': *o++ = '\b'; break;
      case 'f': *o++ = '\f'; break;
      case 'u': {
        unsigned cp = hex4(p);
        p += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && p + 6 <= end && p[0] == '\\' && p[1] == 'u') {
          unsigned lo = hex4(p + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p += 6;
          }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        if (cp < 0x80) {
          *o++ = (char)cp;
        } else if (cp < 0x800) {
          *o++ = (char)(0xC0 | (cp >> 6));
          *o++ = (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          *o++ = (char)(0xE0 | (cp >> 12));
          *o++ = (char)(0x80 | ((cp >> 6) & 0x3F));
          *o++ = (char)(0x80 | (cp & 0x3F));
        } else {
          *o++ = (char)(0xF0 | (cp >> 18));
          *o++ = (char)(0x80 | ((cp >> 12) & 0x3F));
          *o++ = (char)(0x80 | ((cp >> 6) & 0x3F));
          *o++ = (char)(0x80 | (cp & 0x3F));
        }
        break;
      }
      default: *o++ = e; break; /* \" \\ \/ */
    }
  }
  return (size_t)(o - s);
}

static int b64val(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/* Decodes Base64 [s, end) in place, skipping backslashes; returns the length. */
static size_t b64decode(char *s, const char *end) {
  char *o = s;
  unsigned acc = 0;
  int bits = 0;
  for (const char *p = s; p < end; p++) {
    int v = b64val((unsigned char)*p);
    if (v < 0) {
      if (*p == '=') break;
      if (*p == '\\') continue;
      die("bad Base64");
    }
    acc = (acc << 6) | (unsigned)v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = (char)(acc >> bits);
    }
  }
  return (size_t)(o - s);
}

/* Opens a WebSocket to the first page. */
static int pageOpen(int port, struct buf *b) {
  size_t bl;
  char *body = getTargets(port, &bl);
  char *url = pageWsUrl(body, bl);
  return wsOpen(url, b);
}

/* Sends one command with the given id and returns the payload of its answer. */
static char *roundTrip(int fd, struct buf *b, int id, const char *method, const char *params, size_t *n) {
  size_t pl = strlen(params);
  char *msg = malloc(pl + strlen(method) + 64);
  if (!msg) die("out of memory");
  int ml = sprintf(msg, "{\"id\":%d,\"method\":\"%s\",\"params\":%s}", id, method, params);
  wsSend(fd, msg, (size_t)ml);
  free(msg);
  char want[32];
  int wl = sprintf(want, "{\"id\":%d,", id);
  for (;;) {
    char *p = wsRecv(fd, b, n);
    if (*n >= (size_t)wl && memcmp(p, want, (size_t)wl) == 0) return p;
  }
}

/* Sends one command (id 1) on a new connection and returns the payload of its answer. */
static char *command(int port, const char *method, const char *params, size_t *n) {
  struct buf b = {0};
  int fd = pageOpen(port, &b);
  char *p = roundTrip(fd, &b, 1, method, params, n);
  close(fd);
  return p;
}

/* The value of "key": in [p, end) — the start of the value, or NULL. */
static char *member(char *p, const char *end, const char *key) {
  size_t kl = strlen(key);
  char *k = memmem(p, (size_t)(end - p), key, kl);
  return k ? k + kl : NULL;
}

/* Prints the value of a Runtime.evaluate answer: a string decoded, any
   other value as its raw JSON, an answer without one whole. */
static void printValue(char *p, size_t n) {
  char *end = p + n;
  if (member(p, end, "\"exceptionDetails\":")) die("exception");
  char *v = member(p, end, "\"value\":");
  if (!v) {
    writeAll(1, p, n);
    writeAll(1, "\n", 1);
    return;
  }
  if (*v == '"') {
    const char *ve = strEnd(v + 1, end);
    size_t len = unescape(v + 1, ve);
    v[1 + len] = '\n';
    writeAll(1, v + 1, len + 1);
    return;
  }
  /* A number, boolean, null or compound value: the raw JSON up to the end
     of the result object. */
  char *e = v;
  int depth = 0;
  for (; e < end; e++) {
    if (*e == '"') {
      e = (char *)strEnd(e + 1, end);
      continue;
    }
    if (*e == '{' || *e == '[') depth++;
    if ((*e == '}' || *e == ']') && depth-- == 0) break;
    if (*e == ',' && depth == 0) break;
  }
  *e = '\n';
  writeAll(1, v, (size_t)(e - v) + 1);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: floor <port> eval <expr> | evaln <n> <expr> | list | screenshot <params-json> <file> | click <selector>"
            " | axtree | seq <method> <params-json>...\n");
    return 2;
  }
  int port = atoi(argv[1]);
  const char *mode = argv[2];

  if (strcmp(mode, "list") == 0) {
    size_t n;
    char *body = getTargets(port, &n);
    writeAll(1, body, n);
    return 0;
  }

  if ((strcmp(mode, "eval") == 0 && argc == 4) || (strcmp(mode, "evaln") == 0 && argc == 5)) {
    int times = mode[4] == 'n' ? atoi(argv[3]) : 1;
    const char *expr = argv[argc - 1];
    char *params = malloc(strlen(expr) * 6 + 128);
    if (!params) die("out of memory");
    size_t o = (size_t)sprintf(params, "{\"expression\":");
    o += jsonQuote(params + o, expr);
    strcpy(params + o, ",\"returnByValue\":true,\"awaitPromise\":true,\"userGesture\":true}");
    struct buf b = {0};
    int fd = pageOpen(port, &b);
    for (int id = 1; id <= times; id++) {
      size_t n;
      char *p = roundTrip(fd, &b, id, "Runtime.evaluate", params, &n);
      printValue(p, n);
    }
    close(fd);
    return 0;
  }

  if (strcmp(mode, "screenshot") == 0 && argc == 5) {
    size_t n;
    char *p = command(port, "Page.captureScreenshot", argv[3], &n);
    char *end = p + n;
    char *d = member(p, end, "\"data\":\"");
    if (!d) {
      writeAll(2, p, n);
      die("no data in answer");
    }
    const char *de = strEnd(d, end);
    size_t len = b64decode(d, de);
    int fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("open output");
    writeAll(fd, d, len);
    close(fd);
    writeAll(1, argv[4], strlen(argv[4]));
    writeAll(1, "\n", 1);
    return 0;
  }

  if (strcmp(mode, "click") == 0 && argc == 4) {
    const char *sel = argv[3];
    char *quoted = malloc(strlen(sel) * 6 + 3);
    char *expr = malloc(strlen(sel) * 6 + 512);
    char *params = malloc(strlen(sel) * 36 + 4096);
    if (!quoted || !expr || !params) die("out of memory");
    quoted[jsonQuote(quoted, sel)] = 0;
    sprintf(expr,
            "(function(s){var e=document.querySelector(s);e.scrollIntoView({block:'center',behavior:'instant'});"
            "var r=e.getBoundingClientRect();return (r.left+r.width/2)+' '+(r.top+r.height/2)})(%s)",
            quoted);
    size_t o = (size_t)sprintf(params, "{\"expression\":");
    o += jsonQuote(params + o, expr);
    strcpy(params + o, ",\"returnByValue\":true}");
    struct buf b = {0};
    int fd = pageOpen(port, &b);
    size_t n;
    char *p = roundTrip(fd, &b, 1, "Runtime.evaluate", params, &n);
    char *v = member(p, p + n, "\"value\":\"");
    if (!v) die("no point in answer");
    double x = strtod(v, &v);
    double y = strtod(v, NULL);
    const char *types[] = {"mouseMoved", "mousePressed", "mouseReleased"};
    for (int i = 0; i < 3; i++) {
      sprintf(params, "{\"type\":\"%s\",\"x\":%.17g,\"y\":%.17g%s}", types[i], x, y,
              i == 0 ? "" : ",\"button\":\"left\",\"clickCount\":1");
      p = roundTrip(fd, &b, 2 + i, "Input.dispatchMouseEvent", params, &n);
      if (member(p, p + n, "\"error\":")) die("mouse event refused");
    }
    close(fd);
    return 0;
  }

  if (strcmp(mode, "seq") == 0 && argc >= 5 && (argc - 3) % 2 == 0) {
    struct buf b = {0};
    int fd = pageOpen(port, &b);
    size_t n = 0;
    char *p = NULL;
    for (int i = 3, id = 1; i < argc; i += 2, id++) {
      p = roundTrip(fd, &b, id, argv[i], argv[i + 1], &n);
      if (member(p, p + n, "\"error\":")) {
        writeAll(2, p, n);
        die("command refused");
      }
    }
    printValue(p, n);
    close(fd);
    return 0;
  }

  // One Accessibility.getFullAXTree call; prints the answer's size.
  if (strcmp(mode, "axtree") == 0 && argc == 3) {
    size_t n;
    char *p = command(port, "Accessibility.getFullAXTree", "{}", &n);
    if (!member(p, p + n, "\"nodes\":")) die("no nodes in answer");
    printf("%zu\n", n);
    return 0;
  }

  fprintf(stderr, "floor: unknown mode or wrong arguments\n");
  return 2;
}
