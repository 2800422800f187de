// quorvex-update-server: the local update server for tests and demos.
#include "updateserver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printed to standard error with status 2 on a usage error, and to standard output with status 0
// for --help. The defaults named here are set elsewhere, so a change to one needs a change to the
// other.
const char USAGE[] =
    "usage: quorvex-update-server [OPTIONS] ANSWER\n"
    "ANSWER is one of:\n"
    "  --firmware FILE --version X.Y.Z   a new image and its version\n"
    "  --up-to-date X.Y.Z                the controller already runs X.Y.Z\n"
    "  --error N                         the error number N\n"
    "  --package FILE                    FILE as the package, unchanged\n"
    "OPTIONS:\n"
    "  --address IPV4         listen address (default 127.0.0.1)\n"
    "  --port N               port (default 80; 0 picks a free one)\n"
    "  --port-file FILE       write the port number to FILE once listening\n"
    "  --save-request FILE    write each request received to FILE before answering\n"
    "  --connections N        exit after N connections (default: serve for ever)\n"
    "  --status TEXT          status in place of \"200 OK\"\n"
    "  --content-type LINE    Content-Type line in place of the usual one\n"
    "  --no-content-type      leave the Content-Type line out\n"
    "  --no-marker            leave the payload marker out\n"
    "  --length N             announce N as the payload length\n"
    "  --split OFFSET[,...]   start a new send at these answer offsets\n"
    "  --piece BYTES          start a new send also every BYTES answer bytes\n"
    "  --pause MS             pause before each further send (default 50)\n"
    "  --close-after N        close after N answer bytes\n"
    "  --silent               read the request, never answer\n"
    "  --help                 this text\n";

constexpr int EXIT_USAGE = 2;

struct Options
{
    std::string address = "127.0.0.1";
    int port = testserver::DEFAULT_PORT;
    std::string portFile;
    std::string saveRequest;
    // Negative means no limit; 0 makes the program exit after listening without accepting a
    // connection.
    long connections = -1;
    testserver::Bytes package;
    // Kept apart from package because an empty package file is still a valid answer, so the size
    // of package can't tell whether one was given.
    bool haveAnswer = false;
    // Held as text together with version until all options are read, since the two may come in
    // either order and the package needs both.
    std::string firmware;
    std::string version;
    testserver::Framing framing;
    testserver::Delivery delivery;
};

// Being noreturn, it lets the callers go on without a branch for the failed case, as version()
// does when it dereferences its result.
[[noreturn]] void usageError(const std::string &message)
{
    std::cerr << "quorvex-update-server: " << message << "\n" << USAGE;
    std::exit(EXIT_USAGE);
}

// Ends the program when the file can't be opened; an empty file is accepted and gives no bytes.
testserver::Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usageError("cannot read " + path);
    return testserver::Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t version(const std::string &text)
{
    const auto parsed = testserver::parseVersion(text);
    if (!parsed)
        usageError("bad version " + text + " (MAJOR.MINOR.PATCH, each 0 to 255)");
    return *parsed;
}

long number(const char *text)
{
    char *end = nullptr;
    // Base 0 lets the prefix choose the base: "80" and "0x50" both give 80, while "010" gives 8.
    const long value = strtol(text, &end, 0);
    // The whole text has to be a number, so "12k" is refused because end stops at the k. Empty
    // text needs its own test, as end then also points at the terminating zero.
    if (*text == '\0' || *end != '\0')
        usageError(std::string("bad number ") + text);
    return value;
}

// Splits at commas: "5,120" gives 5 and 120. An empty item, as in "5,,7", is refused by number(),
// but a comma at the very end adds no item.
std::vector<std::size_t> offsets(const std::string &text)
{
    std::vector<std::size_t> result;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        result.push_back(number(item.c_str()));
    return result;
}

// Every way of giving an answer passes through here, so two of them on one command line are
// refused, even two of the same kind.
void setAnswer(Options &options, const testserver::Bytes &package)
{
    if (options.haveAnswer)
        usageError("give one answer");
    options.package = package;
    options.haveAnswer = true;
}

// Each option with what it does to the options given so far.
struct OptionEntry
{
    const char *name;
    int hasArgument;
    // A plain function pointer, so the lambdas in the table can't capture anything and reach their
    // state through the Options argument. The value is null for options that take no argument.
    void (*apply)(Options &, const char *value);
};

// A new option needs only a row here and a line in USAGE, since the list for getopt_long is built
// from this table. Rows run in command line order as their options are met, and those that parse
// numbers, versions or files may end the program at once.
const OptionEntry OPTION_TABLE[] = {
    {"firmware", required_argument, [](Options &o, const char *v) { o.firmware = v; }},
    {"version", required_argument, [](Options &o, const char *v) { o.version = v; }},
    {"up-to-date", required_argument,
     [](Options &o, const char *v) { setAnswer(o, testserver::upToDatePackage(version(v))); }},
    {"error", required_argument,
     [](Options &o, const char *v) { setAnswer(o, testserver::errorPackage(number(v))); }},
    {"package", required_argument, [](Options &o, const char *v) { setAnswer(o, readFile(v)); }},
    {"address", required_argument, [](Options &o, const char *v) { o.address = v; }},
    {"port", required_argument, [](Options &o, const char *v) { o.port = number(v); }},
    {"port-file", required_argument, [](Options &o, const char *v) { o.portFile = v; }},
    {"save-request", required_argument, [](Options &o, const char *v) { o.saveRequest = v; }},
    {"connections", required_argument,
     [](Options &o, const char *v) { o.connections = number(v); }},
    {"status", required_argument, [](Options &o, const char *v) { o.framing.status = v; }},
    {"content-type", required_argument,
     [](Options &o, const char *v) { o.framing.contentTypeLine = v; }},
    {"no-content-type", no_argument,
     [](Options &o, const char *) { o.framing.contentTypeLine.clear(); }},
    {"no-marker", no_argument, [](Options &o, const char *) { o.framing.marker = false; }},
    {"length", required_argument,
     [](Options &o, const char *v) { o.framing.announcedLength = number(v); }},
    {"split", required_argument,
     [](Options &o, const char *v) { o.delivery.splitAt = offsets(v); }},
    {"piece", required_argument,
     [](Options &o, const char *v) { o.delivery.pieceSize = number(v); }},
    {"pause", required_argument, [](Options &o, const char *v) { o.delivery.pauseMs = number(v); }},
    {"close-after", required_argument,
     [](Options &o, const char *v) { o.delivery.closeAfter = number(v); }},
    {"silent", no_argument, [](Options &o, const char *) { o.delivery.silent = true; }},
    {"help", no_argument,
     [](Options &, const char *) {
         // Takes effect as soon as it is reached, so a missing answer doesn't matter, but an error
         // in an earlier option is reported first.
         std::cout << USAGE;
         std::exit(EXIT_SUCCESS);
     }},
};

// getopt_long's list for OPTION_TABLE: every option returns 0 and its index.
std::vector<option> longOptions()
{
    // Entries keep the order of OPTION_TABLE, because parse() uses the index found in this list to
    // pick the table row.
    std::vector<option> list;
    for (const OptionEntry &entry : OPTION_TABLE)
        list.push_back({entry.name, entry.hasArgument, nullptr, 0});
    // getopt_long finds the end of the list by this all-zero entry and would read past the vector
    // without it.
    list.push_back({nullptr, 0, nullptr, 0});
    return list;
}

Options parse(int argc, char **argv)
{
    Options options;
    const std::vector<option> list = longOptions();
    // The empty string means there are no short options. An unknown option or a missing argument
    // comes back as '?', which is not 0 and so ends in the usage error.
    for (int found, index = 0; (found = getopt_long(argc, argv, "", list.data(), &index)) != -1;) {
        if (found != 0)
            usageError("unknown option");
        OPTION_TABLE[index].apply(options, optarg);
    }
    // getopt_long has moved arguments that aren't options to the end by now, so any left over
    // start at optind.
    if (optind != argc)
        usageError("unexpected argument " + std::string(argv[optind]));
    // The two differ in emptiness exactly when one was given without the other.
    if (options.firmware.empty() != options.version.empty())
        usageError("--firmware and --version go together");
    // Built only after the loop, once both values are known; setAnswer still refuses it if another
    // answer came from the table.
    if (!options.firmware.empty())
        setAnswer(options,
                  testserver::imagePackage(readFile(options.firmware), version(options.version)));
    if (!options.haveAnswer)
        usageError("no answer given");
    return options;
}

// Replaces the old content on each call, so with several connections the saved request is that of
// the latest one.
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    testserver::UpdateServer server;
    if (!server.listen(options.address, options.port)) {
        std::perror("quorvex-update-server: listen");
        return EXIT_FAILURE;
    }
    // Uses the port actually bound, which matters for --port 0. The file is written before the
    // line below is printed, so whoever reads that line can already open the file.
    if (!options.portFile.empty())
        writeFile(options.portFile, std::to_string(server.port()) + "\n");
    // The flush by std::endl is needed: when the output is a pipe the line would otherwise stay in
    // the buffer, and a parent process waiting for it, as NamespaceTest does, would time out.
    std::cout << "listening on " << options.address << ":" << server.port() << std::endl;

    // Framed once, so each connection is sent the same bytes.
    const testserver::Bytes answer = testserver::frameAnswer(options.package, options.framing);
    // Connections are handled one after another, so a slow client or a long --pause holds up the
    // next one.
    for (long served = 0; options.connections < 0 || served < options.connections; ++served) {
        const int fd = server.acceptConnection(-1);
        if (fd < 0)
            continue;
        const testserver::Request request = testserver::readRequest(fd);
        // Saved before the answer goes out, so a client that has its answer can count on the file
        // being there.
        if (!options.saveRequest.empty())
            writeFile(options.saveRequest, std::string(request.bytes.begin(), request.bytes.end()));
        testserver::deliverAnswer(fd, answer, options.delivery);
        testserver::finishConnection(fd, options.delivery.silent);
    }
    return EXIT_SUCCESS;
}
