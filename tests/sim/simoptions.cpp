// Text forms shared by the simulated controller's programs.
#include "simoptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace qsim {

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10.
long parseNumber(const std::string &text)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure here.
    errno = 0;
    const long value = strtol(text.c_str(), &end, 0);
    // Empty text needs its own test: strtol returns 0 for it with end already at the terminator. A
    // non-zero *end catches trailing characters, as in "12ms".
    if (text.empty() || *end || errno)
        throw std::invalid_argument("not a number: " + text);
    return value;
}

std::vector<uint8_t> readBinaryFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    // Stream buffer iterators copy each byte unchanged, whitespace included. An empty file gives
    // an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A false return leaves config and flashImage untouched, so the caller can try arg against its own
// options. A bad value throws before its field is assigned.
bool applyDeviceOption(ControllerConfig &config, std::vector<uint8_t> &flashImage,
                       const std::string &arg, const std::string &value)
{
    if (arg == "--serial")
        config.serial = value;
    else if (arg == "--info-block")
        config.infoBlock = readBinaryFile(value);
    else if (arg == "--flash-image")
        flashImage = readBinaryFile(value);
    else if (arg == "--erase-ms")
        config.timings.eraseMs = static_cast<uint32_t>(parseNumber(value));
    else if (arg == "--program-ms")
        config.timings.programMs = static_cast<uint32_t>(parseNumber(value));
    else if (arg == "--status-ms")
        config.timings.statusMs = static_cast<uint32_t>(parseNumber(value));
    else if (arg == "--transfer-size")
        config.functional.transferSize = static_cast<uint16_t>(parseNumber(value));
    else
        return false;
    return true;
}

Fault parseFault(const std::string &text)
{
    static const std::map<std::string, FaultKind> kinds = {
        {"stall", FaultKind::Stall},
        {"short-status", FaultKind::ShortStatus},
        {"no-answer", FaultKind::NoAnswer},
        {"error-state", FaultKind::ErrorState},
        {"refuse-command", FaultKind::RefuseCommand},
        {"stay-busy", FaultKind::StayBusy},
        {"unplug", FaultKind::Unplug},
        {"corrupt-byte", FaultKind::CorruptByte},
        {"refuse-upload", FaultKind::RefuseUpload},
        {"report-status", FaultKind::ReportStatus},
        {"report-state", FaultKind::ReportState},
        {"announce-poll", FaultKind::AnnouncePoll},
    };
    const size_t colon = text.find(':');
    // Without a colon, substr() takes the whole text as the kind.
    const auto kind = kinds.find(text.substr(0, colon));
    if (kind == kinds.end())
        throw std::invalid_argument("unknown fault: " + text);
    // Selectors left out keep the defaults of Fault; with no colon, or nothing after it, the loop
    // below does not run.
    Fault f{kind->second, {}};
    std::stringstream selectors(colon == std::string::npos ? "" : text.substr(colon + 1));
    std::string item;
    while (std::getline(selectors, item, ',')) {
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // The value is parsed before the key is looked up, so an item without "=" throws as "not a
        // number", even when its key is unknown too. A repeated key overwrites the earlier value.
        const long value = parseNumber(eq == std::string::npos ? "" : item.substr(eq + 1));
        // Maps each plain int selector to its field in f, so "request=1,block=10" sets
        // f.at.request to 1 and f.at.block to 10. Keys whose fields need another conversion are
        // handled by name below.
        const std::map<std::string, int *> fields = {
            {"request", &f.at.request}, {"block", &f.at.block},       {"command", &f.at.command},
            {"nth", &f.at.nth},         {"times", &f.at.times},       {"length", &f.shortLength},
            {"poll-ms", &f.busyPollMs}, {"offset", &f.corruptOffset},
        };
        if (key == "address")
            f.at.address = value;
        else if (key == "status")
            f.answerStatus = static_cast<uint8_t>(value);
        else if (key == "state")
            f.answerState = static_cast<uint8_t>(value);
        else if (key == "announce-ms")
            f.answerPollMs = static_cast<uint32_t>(value);
        else if (fields.count(key))
            *fields.at(key) = static_cast<int>(value);
        else
            throw std::invalid_argument("unknown fault selector: " + item);
    }
    return f;
}

// Lines are grouped by kind, not merged by time; the time in the second column lets a reader
// restore the sequence across groups. Empty request data is written as "-" so that the last column
// is never blank.
void writeRecord(const Record &r, FILE *f)
{
    for (const Request &q : r.requests)
        fprintf(f, "request\t%lld\t0x%02x\t%u\t%u\t%u\t%u\t%d\t%s\n", (long long)q.timeNs,
                q.requestType, q.request, q.value, q.index, q.length, q.status,
                q.data.empty() ? "-" : hexBytes(q.data).c_str());
    for (const Erase &e : r.erases)
        fprintf(f, "erase\t%lld\t0x%08x\t0x%08x\t%u\n", (long long)e.timeNs, e.address,
                e.sectorStart, e.sectorSize);
    for (const BlockWrite &w : r.writes)
        fprintf(f, "write\t%lld\t%u\t0x%08x\t%u\t%u\n", (long long)w.timeNs, w.block, w.address,
                w.length, w.notErased);
    fprintf(f, "left-dfu\t%d\n", r.leftDfu ? 1 : 0);
}

void printSummary(const Record &r, const std::string &who)
{
    // Indexed by the DFU request code, 0 for DETACH to 6 for ABORT, so the order must stay.
    static const char *const names[] = {"DETACH",    "DNLOAD",   "UPLOAD", "GETSTATUS",
                                        "CLRSTATUS", "GETSTATE", "ABORT"};
    std::map<int, int> counts;
    int failed = 0;
    for (const Request &q : r.classRequests()) {
        ++counts[q.request];
        // Adds one for any non-zero status, whatever its value or sign.
        failed += q.status != 0;
    }
    const char *w = who.c_str();
    fprintf(stderr, "%s%zu DFU requests (", w, r.classRequests().size());
    // The map yields codes in ascending order: three downloads and five status polls print "
    // DNLOAD 3 GETSTATUS 5". Codes from 7 up have no name, and each gets its own "other" entry.
    for (const auto &c : counts)
        fprintf(stderr, " %s %d", c.first < 7 ? names[c.first] : "other", c.second);
    fprintf(stderr, " ), %d failed or unanswered\n", failed);
    uint32_t bytes = 0, wrong = 0;
    for (const BlockWrite &b : r.writes) {
        bytes += b.length;
        wrong += b.notErased;
    }
    fprintf(stderr, "%serased:", w);
    for (const Erase &e : r.erases)
        fprintf(stderr, " 0x%08x", e.address);
    // Ends the line begun above, with " nothing" standing in for the addresses when there were no
    // erases.
    fprintf(stderr, "%s\n", r.erases.empty() ? " nothing" : "");
    fprintf(stderr, "%s%zu blocks written, %u bytes, %u onto flash not erased\n", w,
            r.writes.size(), bytes, wrong);
    fprintf(stderr, "%searly polls %d; left DFU mode: %s\n", w, r.earlyPolls,
            r.leftDfu ? "yes" : "no");
}

} // namespace qsim
