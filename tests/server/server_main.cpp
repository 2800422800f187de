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

namespace {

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
    "  --pause MS             pause before each further send (default 50)\n"
    "  --close-after N        close after N answer bytes\n"
    "  --silent               read the request, never answer\n";

constexpr int EXIT_USAGE = 2;

struct Options
{
    std::string address = "127.0.0.1";
    int port = testserver::DEFAULT_PORT;
    std::string portFile;
    std::string saveRequest;
    long connections = -1;
    testserver::Bytes package;
    bool haveAnswer = false;
    std::string firmware;
    std::string version;
    testserver::Framing framing;
    testserver::Delivery delivery;
};

[[noreturn]] void usageError(const std::string &message)
{
    std::cerr << "quorvex-update-server: " << message << "\n" << USAGE;
    std::exit(EXIT_USAGE);
}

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
    const long value = strtol(text, &end, 0);
    if (*text == '\0' || *end != '\0')
        usageError(std::string("bad number ") + text);
    return value;
}

std::vector<std::size_t> offsets(const std::string &text)
{
    std::vector<std::size_t> result;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        result.push_back(number(item.c_str()));
    return result;
}

void setAnswer(Options &options, const testserver::Bytes &package)
{
    if (options.haveAnswer)
        usageError("give one answer");
    options.package = package;
    options.haveAnswer = true;
}

enum OptionId
{
    OPT_FIRMWARE = 256,
    OPT_VERSION,
    OPT_UP_TO_DATE,
    OPT_ERROR,
    OPT_PACKAGE,
    OPT_ADDRESS,
    OPT_PORT,
    OPT_PORT_FILE,
    OPT_SAVE_REQUEST,
    OPT_CONNECTIONS,
    OPT_STATUS,
    OPT_CONTENT_TYPE,
    OPT_NO_CONTENT_TYPE,
    OPT_NO_MARKER,
    OPT_LENGTH,
    OPT_SPLIT,
    OPT_PAUSE,
    OPT_CLOSE_AFTER,
    OPT_SILENT,
};

const option LONG_OPTIONS[] = {
    {"firmware", required_argument, nullptr, OPT_FIRMWARE},
    {"version", required_argument, nullptr, OPT_VERSION},
    {"up-to-date", required_argument, nullptr, OPT_UP_TO_DATE},
    {"error", required_argument, nullptr, OPT_ERROR},
    {"package", required_argument, nullptr, OPT_PACKAGE},
    {"address", required_argument, nullptr, OPT_ADDRESS},
    {"port", required_argument, nullptr, OPT_PORT},
    {"port-file", required_argument, nullptr, OPT_PORT_FILE},
    {"save-request", required_argument, nullptr, OPT_SAVE_REQUEST},
    {"connections", required_argument, nullptr, OPT_CONNECTIONS},
    {"status", required_argument, nullptr, OPT_STATUS},
    {"content-type", required_argument, nullptr, OPT_CONTENT_TYPE},
    {"no-content-type", no_argument, nullptr, OPT_NO_CONTENT_TYPE},
    {"no-marker", no_argument, nullptr, OPT_NO_MARKER},
    {"length", required_argument, nullptr, OPT_LENGTH},
    {"split", required_argument, nullptr, OPT_SPLIT},
    {"pause", required_argument, nullptr, OPT_PAUSE},
    {"close-after", required_argument, nullptr, OPT_CLOSE_AFTER},
    {"silent", no_argument, nullptr, OPT_SILENT},
    {nullptr, 0, nullptr, 0},
};

void applyOption(Options &options, int id, const char *value)
{
    switch (id) {
    case OPT_FIRMWARE:
        options.firmware = value;
        break;
    case OPT_VERSION:
        options.version = value;
        break;
    case OPT_UP_TO_DATE:
        setAnswer(options, testserver::upToDatePackage(version(value)));
        break;
    case OPT_ERROR:
        setAnswer(options, testserver::errorPackage(number(value)));
        break;
    case OPT_PACKAGE:
        setAnswer(options, readFile(value));
        break;
    case OPT_ADDRESS:
        options.address = value;
        break;
    case OPT_PORT:
        options.port = number(value);
        break;
    case OPT_PORT_FILE:
        options.portFile = value;
        break;
    case OPT_SAVE_REQUEST:
        options.saveRequest = value;
        break;
    case OPT_CONNECTIONS:
        options.connections = number(value);
        break;
    case OPT_STATUS:
        options.framing.status = value;
        break;
    case OPT_CONTENT_TYPE:
        options.framing.contentTypeLine = value;
        break;
    case OPT_NO_CONTENT_TYPE:
        options.framing.contentTypeLine.clear();
        break;
    case OPT_NO_MARKER:
        options.framing.marker = false;
        break;
    case OPT_LENGTH:
        options.framing.announcedLength = number(value);
        break;
    case OPT_SPLIT:
        options.delivery.splitAt = offsets(value);
        break;
    case OPT_PAUSE:
        options.delivery.pauseMs = number(value);
        break;
    case OPT_CLOSE_AFTER:
        options.delivery.closeAfter = number(value);
        break;
    case OPT_SILENT:
        options.delivery.silent = true;
        break;
    default:
        usageError("unknown option");
    }
}

Options parse(int argc, char **argv)
{
    Options options;
    for (int id; (id = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1;)
        applyOption(options, id, optarg);
    if (optind != argc)
        usageError("unexpected argument " + std::string(argv[optind]));
    if (options.firmware.empty() != options.version.empty())
        usageError("--firmware and --version go together");
    if (!options.firmware.empty())
        setAnswer(options,
                  testserver::imagePackage(readFile(options.firmware), version(options.version)));
    if (!options.haveAnswer)
        usageError("no answer given");
    return options;
}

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
    if (!options.portFile.empty())
        writeFile(options.portFile, std::to_string(server.port()) + "\n");
    std::cout << "listening on " << options.address << ":" << server.port() << std::endl;

    const testserver::Bytes answer = testserver::frameAnswer(options.package, options.framing);
    for (long served = 0; options.connections < 0 || served < options.connections; ++served) {
        const int fd = server.acceptConnection(-1);
        if (fd < 0)
            continue;
        const testserver::Request request = testserver::readRequest(fd);
        if (!options.saveRequest.empty())
            writeFile(options.saveRequest, std::string(request.bytes.begin(), request.bytes.end()));
        testserver::deliverAnswer(fd, answer, options.delivery);
        testserver::finishConnection(fd, options.delivery.silent);
    }
    return EXIT_SUCCESS;
}
