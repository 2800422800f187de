#pragma once
// Blocking HTTP/1.0 client that posts one block as a multipart form and
// extracts the payload that the update server frames after PAYLOAD_MARKER.

constexpr int HTTP_PORT = 80;

// Results of httpUploadRecv besides a payload count.
constexpr int HTTP_ERROR_RECEIVE = -1;   // no "200 OK" before the connection ended
constexpr int HTTP_ERROR_ANSWER = -2;    // header or marker missing, or a bad length
constexpr int HTTP_ERROR_TOO_LONG = -3;  // a text would not fit its buffer; nothing sent

// Returns a connected socket descriptor, or -1.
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
int findData(const unsigned char *pattern, const char *buffer, int patternLength,
             int bufferLength);

// Compares at most count bytes, folding ASCII letters; 0 when equal.
int strnicmp(const char *left, const char *right, int count);
