#pragma once
// The answer's head: the status line, "Content-Type: ", the payload marker
// and the length after it, looked for as bytes come; inside the layer only.

#include "http.h"

#include <string>

namespace httpimpl {

const unsigned char PAYLOAD_MARKER[] = {0xB0, 0x0B, 0xB0, 0x0B};
constexpr int PAYLOAD_MARKER_SIZE = sizeof PAYLOAD_MARKER;
constexpr int PAYLOAD_LENGTH_SIZE = 4;
constexpr int RECEIVE_BUFFER_SIZE = 1025;
// The first line must begin with one of these (any letter case).
const char STATUS_LINES[][sizeof "HTTP/1.0 200 OK"] = {"HTTP/1.0 200 OK", "HTTP/1.1 200 OK"};
constexpr int STATUS_LINE_SIZE = sizeof STATUS_LINES[0] - 1;

// The answer's head, gathered across receives: the status line, then
// "Content-Type: ", the marker and the length, and any payload bytes that
// came with them.
struct Head
{
    char bytes[HTTP_HEAD_LIMIT + RECEIVE_BUFFER_SIZE];
    int length = 0;
    int typeEnd = -1;                  // just past "Content-Type: ", once found
    int markerEnd = -1;                // just past the marker, once found
    int searchFrom = STATUS_LINE_SIZE; // where the pending search resumes
};

enum HeadState
{
    HEAD_PENDING,
    HEAD_COMPLETE,
    HEAD_REFUSED, // the first line is not a "200 OK" status line
};

// Looks at what the last receive added to the head.
HeadState advance(Head &head);
// The first line as far as it came, for a log line: other bytes than
// printable ASCII as \xNN, at most 64 of them.
std::string firstLine(const Head &head);
// What the head still lacked when the answer ended.
const char *missingPart(const Head &head);

} // namespace httpimpl
