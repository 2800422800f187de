// The connection to the update server: the name looked up on a thread of its
// own, the connect bounded by HTTP_CONNECT_TIMEOUT_MS.
#include "http.h"

#include "httpcommon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace httpimpl;

namespace {

constexpr int LOOKUP_BUFFER_SIZE = 1024; // gethostbyname_r's start; doubled while short

// Waits for a connection under way; returns the HTTP_CONNECT_ kind.
int awaitConnection(int sock, HttpCancelCheck cancelled, HttpReason &reason)
{
    const Clock::time_point until =
        Clock::now() + std::chrono::milliseconds(HTTP_CONNECT_TIMEOUT_MS);
    switch (waitFor(sock, POLLOUT, until, cancelled)) {
    case WAIT_READY:
        break;
    case WAIT_EXPIRED:
        setReason(reason, "no connection within %lld s", HTTP_CONNECT_TIMEOUT_MS / MS_PER_S);
        return HTTP_CONNECT_TIMEOUT;
    // The reason stays empty: the kind alone tells of a cancel.
    case WAIT_CANCELLED:
        return HTTP_CONNECT_CANCELLED;
    }
    // Ready to write also comes for a connect that failed; SO_ERROR tells which it was. When
    // getsockopt itself fails, error is still 0 and errno gives the reason.
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0)
        return HTTP_CONNECT_OK;
    setReason(reason, "%s", strerror(error != 0 ? error : errno));
    return HTTP_CONNECT_REFUSED;
}

// Connects within HTTP_CONNECT_TIMEOUT_MS; returns the HTTP_CONNECT_ kind.
int connectWithin(int sock, const sockaddr_in &address, HttpCancelCheck cancelled,
                  HttpReason &reason)
{
    // The socket is non-blocking only during the connect, which can then return at once with
    // EINPROGRESS and leave the waiting, with its bound and cancel check, to awaitConnection.
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return HTTP_CONNECT_REFUSED;
    int kind = HTTP_CONNECT_OK;
    if (connect(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        if (errno != EINPROGRESS)
            setReason(reason, "%s", strerror(errno));
        kind =
            errno == EINPROGRESS ? awaitConnection(sock, cancelled, reason) : HTTP_CONNECT_REFUSED;
    }
    // The old flags are put back whatever the connect gave. A failure here counts only after a
    // connection, so that it does not replace a timeout or a cancel.
    if (fcntl(sock, F_SETFL, flags) < 0 && kind == HTTP_CONNECT_OK)
        kind = HTTP_CONNECT_REFUSED;
    return kind;
}

// The last IPv4 address of host, as gethostbyname gives them.
std::optional<in_addr> lookUp(const std::string &host)
{
    std::vector<char> buffer(LOOKUP_BUFFER_SIZE);
    hostent entry;
    hostent *result = nullptr;
    int error = 0;
    // ERANGE means the buffer is too small for the entry: 1024 bytes, then 2048, then 4096, until
    // it fits. A failed lookup leaves result null.
    while (gethostbyname_r(host.c_str(), &entry, buffer.data(), buffer.size(), &result, &error) ==
           ERANGE)
        buffer.resize(buffer.size() * 2);
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_addr_list == nullptr ||
        result->h_addr_list[0] == nullptr)
        return std::nullopt;
    // The list ends with a null pointer, and its first entry was checked above, so looking one
    // ahead stays within it. With three addresses last stops at 2.
    int last = 0;
    while (result->h_addr_list[last + 1] != nullptr)
        ++last;
    in_addr address;
    // Copied out, since the list points into buffer, which ends with this function.
    memcpy(&address, result->h_addr_list[last], sizeof address);
    return address;
}

// A silent name server holds the lookup for the resolver's whole timeout (10 s
// with one, by default): it runs on a thread of its own, so that the cancel
// check can end the wait for it; a cancelled lookup finishes there unheard.
int resolve(const char *host, sockaddr_in &address, HttpCancelCheck cancelled)
{
    std::promise<std::optional<in_addr>> promise;
    // Dropping a future taken from a promise does not wait for the value, so a cancel can return
    // at once; the future of a std::async thread would wait for the lookup.
    std::future<std::optional<in_addr>> found = promise.get_future();
    try {
        // The thread owns its copy of the name and the promise: after a cancel it may outlive this
        // call and the caller's host.
        std::thread([name = std::string(host), promise = std::move(promise)]() mutable {
            promise.set_value(lookUp(name));
        }).detach();
    } catch (const std::system_error &) {
        // No thread could be started: the lookup is put off until get() runs it on this thread.
        // wait_for then answers deferred, not timeout, so the loop below ends at once without
        // asking the cancel check.
        found = std::async(std::launch::deferred, lookUp, std::string(host));
    }
    while (found.wait_for(std::chrono::milliseconds(HTTP_CANCEL_POLL_MS)) ==
           std::future_status::timeout)
        if (cancelled != nullptr && cancelled())
            return HTTP_CONNECT_CANCELLED;
    const std::optional<in_addr> ip = found.get();
    if (!ip)
        return HTTP_CONNECT_NO_NAME;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(HTTP_PORT);
    address.sin_addr = *ip;
    return HTTP_CONNECT_OK;
}

// The connected descriptor, or -1 with kind telling why.
int connectToHost(const char *host, HttpCancelCheck cancelled, int &kind, HttpReason &reason)
{
    sockaddr_in address;
    Clock::time_point start = Clock::now();
    trace("looking up %s", host);
    kind = resolve(host, address, cancelled);
    if (kind == HTTP_CONNECT_NO_NAME)
        setReason(reason, "the name has no IPv4 address here");
    if (kind != HTTP_CONNECT_OK)
        return -1;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    trace("%s is %s (%lld ms); connecting to port %d", host, ip, msSince(start), HTTP_PORT);
    start = Clock::now();
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        setReason(reason, "%s", strerror(errno));
    kind = sock < 0 ? HTTP_CONNECT_REFUSED : connectWithin(sock, address, cancelled, reason);
    trace(kind == HTTP_CONNECT_OK ? "connected to %s port %d (%lld ms)"
                                  : "connecting to %s port %d failed (%lld ms)",
          ip, HTTP_PORT, msSince(start));
    // A failed connect closes its descriptor here; there is none to close when socket() failed.
    if (kind != HTTP_CONNECT_OK) {
        if (sock >= 0)
            close(sock);
        return -1;
    }
    return sock;
}

} // namespace

int httpConnect(const char *host, HttpCancelCheck cancelled, int *failure, HttpReason *reason)
{
    HttpReason unasked;
    HttpReason &why = reason != nullptr ? *reason : unasked;
    // Clears what an earlier call left, so that a text found afterwards belongs to this call.
    why = HttpReason{};
    int kind = HTTP_CONNECT_OK;
    const int sock = connectToHost(host, cancelled, kind, why);
    if (failure != nullptr)
        *failure = kind;
    return sock;
}

int httpClose(int sock)
{
    if (sock <= 0)
        return -1;
    close(sock);
    return 0;
}
