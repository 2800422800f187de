/*
 * Recognizes the start of the server's answer while it arrives in pieces: the status line, then
 * the content type, then the payload marker and the length bytes after it. The receiver appends
 * bytes to a Head and calls advance after each piece; the positions kept in the Head let a call go
 * on where the last one stopped. When the answer ends early or is refused, the same Head yields
 * the texts for the failure message.
 */
#include "httphead.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace httpimpl {

namespace {

const char CONTENT_TYPE[] = "Content-Type: ";
constexpr int CONTENT_TYPE_SIZE = sizeof CONTENT_TYPE - 1;
constexpr int STATUS_TEXT_LIMIT = 64; // bytes of the status line that a line tells

// Whether the bytes so far can still be, or begin, one of STATUS_LINES.
bool statusPossible(const Head &head)
{
    // With fewer bytes than a status line only those are compared: "HTT" is still possible,
    // "HTTP/2" is refused at its sixth byte.
    const int count = std::min(head.length, STATUS_LINE_SIZE);
    return std::any_of(std::begin(STATUS_LINES), std::end(STATUS_LINES),
                       [&](const char *line) { return strnicmp(head.bytes, line, count) == 0; });
}

// Searches on from head.searchFrom with find, which gives the index past a
// match in the bytes it is given or -1. Without a match, searchFrom moves to
// the first position where later bytes could still complete one.
template <typename Find> int searchOn(Head &head, int patternLength, Find find)
{
    const int found = find(head.bytes + head.searchFrom, head.length - head.searchFrom);
    if (found >= 0)
        return head.searchFrom + found;
    // A match may straddle two pieces. With the 14 bytes of CONTENT_TYPE and 100 bytes received,
    // the search resumes at 87, as the last 13 bytes may begin one. The max keeps it from moving
    // back before typeEnd.
    head.searchFrom = std::max(head.searchFrom, head.length - patternLength + 1);
    return -1;
}

} // namespace

HeadState advance(Head &head)
{
    if (!statusPossible(head))
        return HEAD_REFUSED;
    if (head.length < STATUS_LINE_SIZE)
        return HEAD_PENDING;
    if (head.typeEnd < 0) {
        head.typeEnd = searchOn(head, CONTENT_TYPE_SIZE, [](const char *bytes, int length) {
            return findString(CONTENT_TYPE, bytes, length);
        });
        if (head.typeEnd < 0)
            return HEAD_PENDING;
        // The marker counts only after the content type; an earlier match is passed over.
        head.searchFrom = head.typeEnd;
    }
    if (head.markerEnd < 0) {
        head.markerEnd = searchOn(head, PAYLOAD_MARKER_SIZE, [](const char *bytes, int length) {
            return findData(PAYLOAD_MARKER, bytes, PAYLOAD_MARKER_SIZE, length);
        });
        if (head.markerEnd < 0)
            return HEAD_PENDING;
    }
    return head.length - head.markerEnd >= PAYLOAD_LENGTH_SIZE ? HEAD_COMPLETE : HEAD_PENDING;
}

std::string firstLine(const Head &head)
{
    std::string text;
    for (int i = 0; i < std::min(head.length, STATUS_TEXT_LIMIT); ++i) {
        const unsigned char byte = static_cast<unsigned char>(head.bytes[i]);
        if (byte == '\r' || byte == '\n')
            break;
        if (byte >= ' ' && byte <= '~') {
            text += char(byte);
            continue;
        }
        // Room for four characters and the NUL, as in \x0A.
        char escaped[sizeof "\\xFF"];
        snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        text += escaped;
    }
    return text;
}

const char *missingPart(const Head &head)
{
    // Asked in the order in which advance finds the parts, so the first one lacking is named.
    if (head.typeEnd < 0)
        return "\"Content-Type: \"";
    if (head.markerEnd < 0)
        return "the payload marker";
    return "the payload length";
}

} // namespace httpimpl

namespace {
constexpr int ASCII_CASE_OFFSET = 'a' - 'A';

bool isUpper(int c)
{
    return c >= 'A' && c <= 'Z';
}
bool isLower(int c)
{
    return c >= 'a' && c <= 'z';
}
} // namespace

int findString(const char *needle, const char *buffer, int bufferLength)
{
    const int length = static_cast<int>(strlen(needle));
    // A needle longer than the buffer makes the limit negative: the loop does not run and the
    // result is -1.
    for (int position = 0; position <= bufferLength - length; ++position)
        if (strnicmp(buffer + position, needle, length) == 0)
            return position + length;
    return -1;
}

int findData(const unsigned char *pattern, const char *buffer, int patternLength, int bufferLength)
{
    for (int position = 0; position <= bufferLength - patternLength; ++position)
        if (memcmp(buffer + position, pattern, patternLength) == 0)
            return position + patternLength;
    return -1;
}

int strnicmp(const char *left, const char *right, int count)
{
    for (int i = 0; i < count; ++i) {
        int a = static_cast<unsigned char>(left[i]);
        int b = static_cast<unsigned char>(right[i]);
        if (a == b) {
            if (a == 0)
                return 0;
            continue;
        }
        // Folded only when the two differ in case: 'H' (72) against 'h' (104) becomes 104 on both
        // sides.
        if (isUpper(a) && isLower(b))
            a += ASCII_CASE_OFFSET;
        else if (isLower(a) && isUpper(b))
            b += ASCII_CASE_OFFSET;
        if (a != b)
            return a - b;
    }
    return 0;
}
