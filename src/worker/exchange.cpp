// The exchange: the info block posted to the update server, its answer
// received into the package buffer.
#include "programfirmwareworker.h"

#include "package.h"
#include "serverhost.h"
#include "stage.h"

#include <cstring>

using namespace stage;

namespace {

const char *const UPLOAD_FILE_NAME = "1";
const char *const UPLOAD_FIELD_NAME = "upfile";
const char *const UPLOAD_PATH = "/upfile3.php";

struct NetOutcome
{
    int code;
    Outcome outcome;
};

// Why httpConnect failed, by its failure kind.
constexpr NetOutcome CONNECT_OUTCOMES[] = {
    {HTTP_CONNECT_NO_NAME, Outcome::NetNoName},
    {HTTP_CONNECT_REFUSED, Outcome::NetUnreachable},
    {HTTP_CONNECT_TIMEOUT, Outcome::NetTimeout},
    {HTTP_CONNECT_CANCELLED, Outcome::Cancelled},
};

// Why the exchange gave no package, by httpUploadRecv's result; any other
// (a count of 0) is an answer without one.
constexpr NetOutcome RECEIVE_OUTCOMES[] = {
    {HTTP_ERROR_CANCELLED, Outcome::Cancelled},
    {HTTP_ERROR_TIMEOUT, Outcome::NetTimeout},
};

template <size_t N> Outcome lookUp(const NetOutcome (&table)[N], int code, Outcome otherwise)
{
    for (const NetOutcome &row : table)
        if (row.code == code)
            return row.outcome;
    return otherwise;
}

Outcome netOutcome(int connectFailure, int received)
{
    if (connectFailure != HTTP_CONNECT_OK)
        return lookUp(CONNECT_OUTCOMES, connectFailure, Outcome::NetUnreachable);
    return lookUp(RECEIVE_OUTCOMES, received, Outcome::NetBadAnswer);
}

} // namespace

// The exchange's result and the system's words for why it failed.
void ProgramFirmwareWorker::logNetFailure(int received, const HttpReason &reason)
{
    emit logged({Message::NetError, false, received});
    if (!*reason.text)
        return;
    LogEvent event{Message::NetReason, true, HTTP_PORT};
    event.text = UPDATE_SERVER_HOST;
    event.reason = QString::fromUtf8(reason.text);
    emit logged(event);
}

// Ticks 9 to 11. Returns the payload count, or 0 or less with runOutcome set
// and the failure logged.
int ProgramFirmwareWorker::askServer(const unsigned char *block)
{
    emit logged({Message::Checking});
    // A short answer must not judge a stale header from an earlier run.
    memset(firmwareBuffer, 0, PACKAGE_HEADER_SIZE);
    int connectFailure = HTTP_CONNECT_OK;
    // One reason for both calls: a failed connect's stays for its line.
    HttpReason reason;
    int sock = httpConnect(UPDATE_SERVER_HOST, cancelRequested, &connectFailure, &reason);
    tick();
    int received =
        httpUploadRecv(sock, UPLOAD_FILE_NAME, block, INFO_BLOCK_LENGTH, UPLOAD_FIELD_NAME,
                       UPLOAD_PATH, UPDATE_SERVER_HOST, firmwareBuffer, FIRMWARE_BUFFER_SIZE,
                       cancelRequested, HTTP_EXCHANGE_BOUNDS, &reason);
    tick();
    httpClose(sock);
    tick();
    if (received <= 0) {
        runOutcome = netOutcome(connectFailure, received);
        logNetFailure(received, reason);
    }
    return received;
}
