#pragma once
// Blocking HTTP/1.0 client that posts one block as a multipart form and
// extracts the payload that the update server frames after PAYLOAD_MARKER.

constexpr int HTTP_PORT = 80;

// A server that is slow, silent or endless must not hold the update: the
// connect is bounded, and the exchange after it ends (HTTP_ERROR_TIMEOUT) when
// nothing was sent or received for silenceMs, or when, once graceMs have
// passed, fewer than minBytesPerSecond bytes per second have been received on
// average since it began. An answer that keeps coming at that rate is never
// cut off (the largest package at 5 KB/s takes about 80 s); one byte every
// 2 s ends at graceMs.
constexpr int HTTP_CONNECT_TIMEOUT_MS = 10000;
struct HttpBounds
{
    int silenceMs;
    int graceMs;
    int minBytesPerSecond; // above 0
};
constexpr HttpBounds HTTP_EXCHANGE_BOUNDS = {30000, 60000, 1024};
constexpr int HTTP_HEAD_LIMIT = 64 * 1024; // bytes read before the marker has ended

// Asked between waits of at most HTTP_CANCEL_POLL_MS (100 ms); true stops the exchange.
using HttpCancelCheck = bool (*)();
constexpr int HTTP_CANCEL_POLL_MS = 100;

// Why httpConnect gave -1, stored at *failure:
constexpr int HTTP_CONNECT_OK = 0;        // connected
constexpr int HTTP_CONNECT_NO_NAME = 1;   // name not resolved (or no network), or no IPv4 address
constexpr int HTTP_CONNECT_REFUSED = 2;   // refused, unreachable, or no socket to be had
constexpr int HTTP_CONNECT_TIMEOUT = 3;   // no connection within HTTP_CONNECT_TIMEOUT_MS
constexpr int HTTP_CONNECT_CANCELLED = 4; // the cancel check said true

// Results of httpUploadRecv besides a payload count (0 or more; less than the
// announced length when the connection ended during the payload):
//  -1 the connection ended or a receive failed (also for sock < 0) before a
//     status line "HTTP/1.0 200 OK"
//     or "HTTP/1.1 200 OK" (any letter case), or the first line is another status
//  -2 after that status the connection ended without "Content-Type: ", the
//     marker after it or the 4 length bytes, or the length is negative or
//     larger than destCapacity
//  -3 a text would not fit its buffer, dataLength is negative, or the whole
//     request would not fit an int; nothing was sent
//  -4 the cancel check said true
//  -5 a bound of HttpBounds ended it before the last payload byte
//  -6 HTTP_HEAD_LIMIT bytes read without the status and the marker
constexpr int HTTP_ERROR_RECEIVE = -1;
constexpr int HTTP_ERROR_ANSWER = -2;
constexpr int HTTP_ERROR_TOO_LONG = -3;
constexpr int HTTP_ERROR_CANCELLED = -4;
constexpr int HTTP_ERROR_TIMEOUT = -5;
constexpr int HTTP_ERROR_HEAD_TOO_LONG = -6;

// Told a line about each step of httpConnect and httpUploadRecv, with its
// time, for a front end's verbose mode. Per thread; none by default.
using HttpTrace = void (*)(void *context, const char *line);
struct HttpTraceHook
{
    HttpTrace trace = nullptr;
    void *context = nullptr;
};
// Returns the hook it replaces.
HttpTraceHook httpSetTrace(HttpTraceHook hook);

// Why an httpConnect or httpUploadRecv failed, in the system's words
// ("Connection refused", "nothing came for 30 s"), by the status line the
// server answered, or by the part of the framing the answer broke; empty when
// it did not fail, or when the call gave no reason.
constexpr int HTTP_REASON_SIZE = 256;
struct HttpReason
{
    char text[HTTP_REASON_SIZE] = "";
};

// Connects to port HTTP_PORT of the last IPv4 address of host within
// HTTP_CONNECT_TIMEOUT_MS (the name lookup is bounded by the resolver's own
// timeouts; a cancelled one finishes on a thread of its own). Returns the
// descriptor, or -1 with no descriptor left open; stores the HTTP_CONNECT_
// kind at *failure and the reason at *reason when given.
int httpConnect(const char *host, HttpCancelCheck cancelled = nullptr, int *failure = nullptr,
                HttpReason *reason = nullptr);

// Posts data and stores at most destCapacity payload bytes at dest, within
// bounds (tests shorten them). Returns the number of payload bytes stored, or
// one of the negative results above with the reason at *reason when given;
// without a socket (sock < 0) or with too long a text, *reason is left as it
// was: a failed httpConnect's reason stays there.
int httpUploadRecv(int sock, const char *fileName, const unsigned char *data, int dataLength,
                   const char *fieldName, const char *path, const char *host, unsigned char *dest,
                   int destCapacity, HttpCancelCheck cancelled = nullptr,
                   const HttpBounds &bounds = HTTP_EXCHANGE_BOUNDS, HttpReason *reason = nullptr);

// Returns 0 when closed, -1 when sock is 0 or less.
int httpClose(int sock);

// Index just past the first match, or -1. findString ignores ASCII case.
int findString(const char *needle, const char *buffer, int bufferLength);
int findData(const unsigned char *pattern, const char *buffer, int patternLength, int bufferLength);

// Compares at most count bytes, folding ASCII letters; 0 when equal.
int strnicmp(const char *left, const char *right, int count);
