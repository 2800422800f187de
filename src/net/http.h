#pragma once
// Blocking HTTP/1.0 client that posts one block as a multipart form and
// extracts the payload that the update server frames after PAYLOAD_MARKER.

constexpr int HTTP_PORT = 80;

// Results of httpUploadRecv besides a payload count.
constexpr int HTTP_ERROR_RECEIVE = -1; // no "200 OK" before the connection ended
constexpr int HTTP_ERROR_ANSWER = -2;  // header or marker missing, or a bad length
// A text would not fit its buffer, or dataLength is negative or too large;
// nothing was sent.
constexpr int HTTP_ERROR_TOO_LONG = -3;

// Connects to port HTTP_PORT of the last IPv4 address of host within about 10 s;
// sends and receives on the socket then time out after about 30 s. Returns the
// descriptor, or -1 with no descriptor left open. Not thread-safe (gethostbyname).
int httpConnect(const char *host);

// Posts data and stores at most destCapacity payload bytes at dest. Returns the
// number of payload bytes stored, or one of the negative results above.
int httpUploadRecv(int sock, const char *fileName, const unsigned char *data, int dataLength,
                   const char *fieldName, const char *path, const char *host, unsigned char *dest,
                   int destCapacity);

// Returns 0 when closed, -1 when sock is 0 or less.
int httpClose(int sock);

// Index just past the first match, or -1. findString ignores ASCII case.
int findString(const char *needle, const char *buffer, int bufferLength);
int findData(const unsigned char *pattern, const char *buffer, int patternLength, int bufferLength);

// Compares at most count bytes, folding ASCII letters; 0 when equal.
int strnicmp(const char *left, const char *right, int count);
