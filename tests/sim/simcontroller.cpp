// The bootloader model: DFU 1.1 state machine, DfuSe commands and flash.
#include "simcontroller.h"
#include "simdescriptors.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace qsim {

namespace {

constexpr uint8_t STD_GET_STATUS = 0;
constexpr uint8_t STD_GET_DESCRIPTOR = 6;
constexpr uint8_t STD_GET_CONFIGURATION = 8;
constexpr uint8_t STD_SET_CONFIGURATION = 9;
constexpr uint8_t STD_SET_INTERFACE = 11;
// Offsets of the 16-bit fields of a setup packet.
constexpr int SETUP_VALUE = 2;
constexpr int SETUP_INDEX = 4;
constexpr int SETUP_LENGTH = 6;
// One command byte followed by a 32-bit little-endian address: 1 + 4 = 5.
constexpr int DFUSE_ADDRESS_COMMAND_SIZE = 5;
constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;
// Block 2 lands on the address pointer itself and block 3 one TRANSFER_SIZE further. Block 1 means
// nothing: upload() stalls it, while download() accepts it and lets it fail when it is carried
// out.
constexpr uint16_t FIRST_DATA_BLOCK = 2;
constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr uint32_t SMALL_SECTOR_SIZE = 0x4000;

// A range of flash that is erased as a unit. Erasing or programming one that is not writable ends
// in STATUS_ERR_ADDRESS.
struct Sector
{
    uint32_t start;
    uint32_t size;
    bool writable;
};

// The size of the last entry is computed from its start, so it ends exactly where the flash ends.
constexpr Sector SECTORS[] = {
    {FLASH_BASE, SMALL_SECTOR_SIZE, false},
    {FLASH_BASE + SMALL_SECTOR_SIZE, SMALL_SECTOR_SIZE, false},
    {FLASH_BASE + 2 * SMALL_SECTOR_SIZE, SMALL_SECTOR_SIZE, false},
    {IMAGE_BASE, SMALL_SECTOR_SIZE, true},
    {SECOND_ERASE_ADDRESS, FLASH_BASE + FLASH_SIZE - SECOND_ERASE_ADDRESS, true},
};

// Compares the offset into the sector with its size, so no end address is computed that could
// overflow. An offset of 0x4000 is already outside a 0x4000-byte sector. Returns null for an
// address in no sector.
const Sector *sectorOf(uint32_t address)
{
    for (const Sector &s : SECTORS)
        if (address >= s.start && address - s.start < s.size)
            return &s;
    return nullptr;
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 does
// not fit a signed int.
uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What the last accepted DNLOAD asked for. It stays pending until getStatus() carries it out; None
// means that nothing is pending. Invalid is accepted like the others and fails at that later
// point.
enum class Op
{
    None,
    SetAddress,
    Erase,
    MassErase,
    Write,
    Invalid
};

// A fault together with the number of requests that have matched it so far, which triggered()
// compares with nth and times.
struct ArmedFault
{
    Fault fault;
    int seen = 0;
};

} // namespace

// Uses the monotonic clock, so setting the system time cannot lengthen or cut short a busy period.
int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

// A recognisable pattern: 3, 10, 17 and so on, modulo 256. As 7 is odd, the values repeat only
// after 256 bytes, so data read from a slightly wrong offset differs.
std::vector<uint8_t> defaultInfoBlock()
{
    std::vector<uint8_t> block(INFO_BLOCK_SIZE);
    for (uint32_t i = 0; i < INFO_BLOCK_SIZE; ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    return block;
}

std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : bytes) {
        s += digits[v >> 4];
        s += digits[v & 0xF];
    }
    return s;
}

std::vector<Request> Record::classRequests() const
{
    std::vector<Request> out;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                 [](const Request &r) { return r.isClass(); });
    return out;
}

// The state behind the controller. It takes no lock itself: after construction, the SimController
// methods hold `mutex` whenever they use it.
struct SimController::Model
{
    // Index 0 is FLASH_BASE. The contents outlive unplugging, since resetOnPlug() leaves them
    // alone.
    std::vector<uint8_t> flash = std::vector<uint8_t>(FLASH_SIZE, ERASED);
    Timings timings;
    uint8_t state = STATE_IDLE;
    uint8_t status = STATUS_OK;
    // Base address of the numbered data blocks; a successful set-address or sector erase moves it.
    uint32_t pointer = FLASH_BASE;
    Op op = Op::None;
    uint32_t opAddress = 0;
    uint16_t opBlock = 0;
    std::vector<uint8_t> opData;
    // Set by an ErrorState fault to make the pending operation fail; execute() clears it again.
    bool opFails = false;
    // End of the running operation on the clock of nowNs(); it has a meaning only in STATE_DNBUSY.
    int64_t busyUntilNs = 0;
    // While set, GETSTATUS reports busy, DNLOAD is acknowledged but its data dropped, and UPLOAD
    // is stalled. It lasts until clearFaults() or the next plug.
    bool stayBusy = false;
    uint32_t stayBusyPollMs = 0;
    // The ReportStatus, ReportState and AnnouncePoll faults switched on.
    std::vector<Fault> answerChanges;
    // wTransferSize of the functional descriptor: a longer DNLOAD or UPLOAD is stalled.
    uint16_t transferSize = TRANSFER_SIZE;
    std::vector<ArmedFault> faults;
    Record record;
    bool leaving = false;

    // Does no range check, so check the address with inFlash() or take it from the sector table
    // first.
    uint8_t *at(uint32_t address) { return &flash[address - FLASH_BASE]; }

    // The error code stays readable through GETSTATUS until CLRSTATUS or a new plug resets it.
    void fail(uint8_t code)
    {
        state = STATE_ERROR;
        status = code;
    }

    // Compares the length with the room left instead of adding it to the address, as a huge length
    // would wrap round. Length 0 is accepted up to and including the address just past the end.
    bool inFlash(uint32_t address, uint32_t length) const
    {
        return address >= FLASH_BASE && address - FLASH_BASE <= FLASH_SIZE &&
               length <= FLASH_SIZE - (address - FLASH_BASE);
    }

    // Records the requested address beside the sector's range, since a host may name any address
    // inside the sector.
    void eraseSector(const Sector &s, uint32_t address, int64_t t)
    {
        std::fill_n(at(s.start), s.size, ERASED);
        record.erases.push_back({t, address, s.start, s.size});
    }

    bool writable(uint32_t address, uint32_t length) const
    {
        if (!inFlash(address, length) || length == 0)
            return false;
        // Steps from sector to sector, not byte by byte. A block that begins in one sector and
        // ends in the next takes two steps, and a single locked sector refuses the whole block.
        for (uint32_t a = address; a < address + length;) {
            const Sector *s = sectorOf(a);
            if (!s || !s->writable)
                return false;
            a = s->start + s->size;
        }
        return true;
    }

    // An ErrorState fault on an answered request: a DNLOAD that starts an
    // operation fails when it is carried out; anything else fails at once.
    void reportFailure(uint8_t request)
    {
        // The DNLOAD itself still succeeds; the host learns of the failure from the GETSTATUS that
        // finishes the operation. An empty DNLOAD starts no operation and so takes the other
        // branch.
        if (request == DFU_DNLOAD && op != Op::None)
            opFails = true;
        else if (state != STATE_ERROR)
            fail(STATUS_ERR_UNKNOWN);
    }

    // Carries out the DNLOAD accepted last; the state becomes dfuDNLOAD-IDLE or dfuERROR.
    void execute(int64_t t)
    {
        // Set before the operation is tried, so that each branch below has to deal with failure
        // alone: fail() overwrites this state.
        state = STATE_DNLOAD_IDLE;
        if (opFails) {
            opFails = false;
            fail(op == Op::Write ? STATUS_ERR_WRITE : STATUS_ERR_TARGET);
        } else if (op == Op::SetAddress) {
            // A locked sector is accepted here, because the pointer also serves uploads. Whether
            // it can be written is checked when a block is programmed.
            if (inFlash(opAddress, 0))
                pointer = opAddress;
            else
                fail(STATUS_ERR_ADDRESS);
        } else if (op == Op::Erase) {
            const Sector *s = sectorOf(opAddress);
            if (s && s->writable) {
                eraseSector(*s, opAddress, t);
                // The pointer moves to the address given, not to the start of the sector, so a
                // following block 2 is written there.
                pointer = opAddress;
            } else {
                fail(STATUS_ERR_ADDRESS);
            }
        } else if (op == Op::MassErase) {
            // Locked sectors are skipped without an error, and each erased sector gets its own
            // entry in the record. The pointer stays where it was.
            for (const Sector &s : SECTORS)
                if (s.writable)
                    eraseSector(s, s.start, t);
        } else if (op == Op::Write) {
            program(t);
        } else {
            fail(STATUS_ERR_STALLEDPKT);
        }
        // An operation left here would make reportFailure() take a later empty DNLOAD for one that
        // starts an operation.
        op = Op::None;
    }

    void program(int64_t t)
    {
        const uint32_t length = static_cast<uint32_t>(opData.size());
        // All or nothing: a block that touches a locked sector changes no cell and leaves no entry
        // among the writes.
        if (!writable(opAddress, length)) {
            fail(STATUS_ERR_ADDRESS);
            return;
        }
        uint32_t notErased = 0;
        uint8_t *cell = at(opAddress);
        for (uint32_t i = 0; i < length; ++i) {
            // Counted before the cell changes, as afterwards a blank cell could no longer be told
            // from a used one. Writing 0xF3 over 0x0F counts one such cell and leaves 0x03.
            notErased += cell[i] != ERASED;
            cell[i] &= opData[i]; // programming only clears bits
        }
        record.writes.push_back({t, opBlock, opAddress, length, notErased});
    }

    // Setting the address and invalid commands touch no flash, so they take the ordinary status
    // time.
    uint32_t opMs() const
    {
        if (op == Op::Erase || op == Op::MassErase)
            return timings.eraseMs;
        return op == Op::Write ? timings.programMs : timings.statusMs;
    }

    // Builds the six-byte GETSTATUS answer: status, 24-bit poll time with the low byte first,
    // state, string index. A poll time of 300 ms (0x12C) becomes 2C 01 00. The state is a
    // parameter because a StayBusy fault reports one that the model is not in.
    std::vector<uint8_t> statusAnswer(uint8_t reportedState, uint32_t pollMs) const
    {
        return {status,
                static_cast<uint8_t>(pollMs),
                static_cast<uint8_t>(pollMs >> 8),
                static_cast<uint8_t>(pollMs >> 16),
                reportedState,
                0};
    }

    // Polling is what drives a download. With eraseMs at 500, the first poll after an erase
    // command starts the busy time and announces 500 ms. A poll 200 ms later counts as early and
    // announces 300. One at 500 ms or later performs the erase and reports its outcome.
    std::vector<uint8_t> getStatus(int64_t t)
    {
        if (stayBusy)
            return statusAnswer(STATE_DNBUSY, stayBusyPollMs);
        if (state == STATE_DNLOAD_SYNC && op != Op::None) {
            const uint32_t ms = opMs();
            state = STATE_DNBUSY;
            // The busy time runs from this poll, not from the DNLOAD, so a host that polls late
            // still has to wait in full.
            busyUntilNs = t + ms * NS_PER_MS;
            return statusAnswer(STATE_DNBUSY, ms);
        }
        if (state == STATE_DNBUSY) {
            if (t < busyUntilNs) {
                ++record.earlyPolls;
                // Rounded up, so that a host waiting exactly this long is not early again: 1.2 ms
                // left is announced as 2, and a single nanosecond as 1 instead of 0.
                const int64_t left = (busyUntilNs - t + NS_PER_MS - 1) / NS_PER_MS;
                return statusAnswer(STATE_DNBUSY, static_cast<uint32_t>(left));
            }
            execute(t);
        } else if (state == STATE_DNLOAD_SYNC) {
            state = STATE_DNLOAD_IDLE;
        } else if (state == STATE_MANIFEST_SYNC) {
            // The bootloader answers once more, then resets into the application.
            state = STATE_MANIFEST;
            record.leftDfu = true;
            leaving = true;
        }
        return statusAnswer(state, timings.statusMs);
    }

    // Only notes the block and what to do with it; flash and pointer stay unchanged until
    // getStatus() runs execute(). Returning false makes classRequest() stall.
    bool download(uint16_t block, const std::vector<uint8_t> &data)
    {
        // A host must poll until the previous block is finished. A second DNLOAD sent while one is
        // pending or busy is refused.
        if (state != STATE_IDLE && state != STATE_DNLOAD_IDLE)
            return false;
        if (data.empty()) {
            state = STATE_MANIFEST_SYNC;
            return true;
        }
        opBlock = block;
        opData = data;
        // Comes before reportFailure(), which control() calls after the request is accepted, so a
        // fault on this very block is not lost.
        opFails = false;
        if (block == DFUSE_COMMAND_BLOCK) {
            op = dfuseCommand(data);
        } else if (block >= FIRST_DATA_BLOCK) {
            op = Op::Write;
            // Depends on the block number alone, not on the sizes of earlier blocks. With the
            // pointer at P, block 5 goes to P + 3 * TRANSFER_SIZE.
            opAddress = pointer + (block - FIRST_DATA_BLOCK) * TRANSFER_SIZE;
        } else {
            op = Op::Invalid;
        }
        state = STATE_DNLOAD_SYNC;
        return true;
    }

    // The length tells the two erases apart: five bytes erase the sector holding the address, one
    // byte erases all writable sectors. The address bytes 00 40 00 08 give 0x08004000. Anything
    // else is Invalid, which fails on execution and is not stalled here.
    Op dfuseCommand(const std::vector<uint8_t> &data)
    {
        if (data.size() == DFUSE_ADDRESS_COMMAND_SIZE) {
            opAddress = le32(&data[1]);
            if (data[0] == DFUSE_SET_ADDRESS)
                return Op::SetAddress;
            if (data[0] == DFUSE_ERASE)
                return Op::Erase;
        }
        if (data.size() == 1 && data[0] == DFUSE_ERASE)
            return Op::MassErase;
        return Op::Invalid;
    }

    // Returns false for a request that must be stalled.
    bool upload(uint16_t block, uint16_t length, std::vector<uint8_t> &answer)
    {
        if (state != STATE_IDLE && state != STATE_UPLOAD_IDLE)
            return false;
        if (block == DFUSE_COMMAND_BLOCK) {
            answer = {DFUSE_GET_COMMANDS, DFUSE_SET_ADDRESS, DFUSE_ERASE};
        } else if (block >= FIRST_DATA_BLOCK) {
            const uint32_t address = pointer + (block - FIRST_DATA_BLOCK) * TRANSFER_SIZE;
            if (!inFlash(address, 0))
                return false;
            // Cut at the end of flash: a request for 2048 bytes with 512 left returns 512, and
            // that short answer takes the state back to idle below.
            const uint32_t n = std::min<uint32_t>(length, FLASH_BASE + FLASH_SIZE - address);
            answer.assign(at(address), at(address) + n);
        } else {
            return false;
        }
        // This matters for the command list, which has three bytes whatever length the host asked
        // for.
        answer.resize(std::min<size_t>(answer.size(), length));
        // A short frame ends the upload.
        state = answer.size() < length ? STATE_IDLE : STATE_UPLOAD_IDLE;
        return true;
    }

    // A DFU class request; false when it is stalled.
    bool classRequest(const uint8_t *setup, const std::vector<uint8_t> &out,
                      std::vector<uint8_t> &answer, int64_t t)
    {
        const uint16_t value = le16(setup + SETUP_VALUE);
        const uint16_t length = le16(setup + SETUP_LENGTH);
        // Tests the length announced in the setup packet, not the bytes that arrived, so a
        // transfer shortened by a ShortStatus fault is still judged by its full length.
        const bool tooLong = length > transferSize;
        switch (setup[1]) {
        case DFU_GETSTATUS:
            answer = getStatus(t);
            return true;
        // Gives the model's own state, even during a StayBusy fault, and does not move the
        // download along as GETSTATUS does.
        case DFU_GETSTATE:
            answer = {state};
            return true;
        case DFU_CLRSTATUS:
            // Clearing is meant for the error state alone; in any other state the request is
            // answered but puts the model into dfuERROR.
            if (state == STATE_ERROR) {
                state = STATE_IDLE;
                status = STATUS_OK;
                op = Op::None;
                opFails = false;
            } else {
                fail(STATUS_ERR_UNKNOWN);
            }
            return true;
        case DFU_ABORT:
            // In the excluded states the request is acknowledged without effect. After a DNLOAD
            // that has not been polled yet, it drops the pending operation, so the flash stays
            // untouched.
            if (state != STATE_ERROR && state != STATE_DNBUSY && state != STATE_MANIFEST) {
                state = STATE_IDLE;
                op = Op::None;
            }
            return true;
        case DFU_DNLOAD:
            // With stayBusy set, download() is not called at all, so the block is acknowledged and
            // forgotten.
            if (!tooLong && (stayBusy || download(value, out)))
                return true;
            break;
        case DFU_UPLOAD:
            if (!tooLong && !stayBusy && upload(value, length, answer))
                return true;
            break;
        }
        // Reached by refused and unknown requests. An earlier error keeps its code, so the host
        // still reads the first cause.
        if (state != STATE_ERROR)
            fail(STATUS_ERR_STALLEDPKT);
        return false;
    }

    static bool changesAnswers(const Fault &f)
    {
        return f.kind == FaultKind::ReportStatus || f.kind == FaultKind::ReportState ||
               f.kind == FaultKind::AnnouncePoll;
    }

    // A GETSTATUS answer as the switched-on answer changes have it.
    void changeAnswer(std::vector<uint8_t> &answer) const
    {
        // Applied in the order in which they were switched on, so the later of two changes to the
        // same bytes wins. Only the outgoing answer is altered; the model's state and status stay
        // as they are.
        for (const Fault &f : answerChanges) {
            if (f.kind == FaultKind::ReportStatus)
                answer[0] = f.answerStatus;
            else if (f.kind == FaultKind::ReportState)
                answer[STATUS_STATE_BYTE] = f.answerState;
            else
                for (int i = 0; i < 3; ++i)
                    answer[1 + i] = static_cast<uint8_t>(f.answerPollMs >> (8 * i));
        }
    }

    // Changes one byte of the data block accepted last, before it is programmed.
    void corrupt(int offset)
    {
        // An offset beyond the block hits its last byte: 5000 in a 2048-byte block changes byte
        // 2047. This works because the accepted block waits in opData until a later GETSTATUS
        // programs it.
        if (op == Op::Write && !opData.empty())
            opData[std::min<size_t>(size_t(offset), opData.size() - 1)] ^= ERASED;
    }

    bool isImageUpload(const uint8_t *setup, const std::vector<uint8_t> &out) const
    {
        return setup[1] == DFU_UPLOAD && addressOf(setup, out) >= IMAGE_BASE;
    }

    // The address a DNLOAD or UPLOAD refers to, for matching faults.
    int64_t addressOf(const uint8_t *setup, const std::vector<uint8_t> &out) const
    {
        const uint16_t value = le16(setup + SETUP_VALUE);
        if (setup[1] != DFU_DNLOAD && setup[1] != DFU_UPLOAD)
            return -1;
        if (value == DFUSE_COMMAND_BLOCK)
            return out.size() == DFUSE_ADDRESS_COMMAND_SIZE ? le32(&out[1]) : -1;
        // Uses the pointer as it stands before the request, so a fault aimed at a data address
        // relies on the set-address or erase command having been carried out already.
        if (value >= FIRST_DATA_BLOCK)
            return pointer + (value - FIRST_DATA_BLOCK) * TRANSFER_SIZE;
        return -1;
    }

    // A negative field matches anything, and all fields must agree. The command is the first byte
    // of a non-empty DNLOAD to block 0, so a match that names a command passes over uploads and
    // data blocks.
    bool matches(const RequestMatch &m, const uint8_t *setup, const std::vector<uint8_t> &out)
    {
        const uint16_t value = le16(setup + SETUP_VALUE);
        const int command =
            setup[1] == DFU_DNLOAD && value == DFUSE_COMMAND_BLOCK && !out.empty() ? out[0] : -1;
        return (m.request < 0 || m.request == setup[1]) && (m.block < 0 || m.block == value) &&
               (m.command < 0 || m.command == command) &&
               (m.address < 0 || m.address == addressOf(setup, out));
    }

    // A fault aimed at one kind of request: elsewhere it neither counts nor
    // is used up, so that its first match is a request it acts on.
    bool aimedElsewhere(const Fault &f, const uint8_t *setup, const std::vector<uint8_t> &out) const
    {
        if (f.kind == FaultKind::RefuseUpload)
            return !isImageUpload(setup, out);
        // control() writes into the state byte of the answer for this fault, which needs the
        // six-byte answer of a GETSTATUS.
        if (f.kind == FaultKind::ReportAppIdle)
            return setup[1] != DFU_GETSTATUS;
        // These are switched on by whatever request they match and show in the GETSTATUS answers
        // from then on.
        if (changesAnswers(f))
            return false;
        if (f.kind == FaultKind::UploadToIdle)
            return setup[1] != DFU_UPLOAD;
        // Lower block numbers carry commands and an empty DNLOAD ends the download, so neither has
        // image data to corrupt.
        if (f.kind == FaultKind::CorruptByte)
            return setup[1] != DFU_DNLOAD || le16(setup + SETUP_VALUE) < FIRST_DATA_BLOCK ||
                   out.empty();
        return false;
    }

    // Whether the triggered fault changes anything at this request.
    bool acts(const Fault &f, const uint8_t *setup, const std::vector<uint8_t> &out) const
    {
        if (f.kind != FaultKind::ShortStatus)
            return !aimedElsewhere(f, setup, out);
        // A transfer that already fits is not shortened: with shortLength 4, a six-byte status
        // request is affected and a three-byte one is not.
        const size_t length = (setup[0] & REQUEST_DIR_IN) ? le16(setup + SETUP_LENGTH) : out.size();
        return length > size_t(f.shortLength);
    }

    // Returns the fault to apply to this request, or null. The pointer leads into `faults`, so it
    // holds only while the caller keeps the mutex and addFault() cannot move the elements.
    const Fault *triggered(const uint8_t *setup, const std::vector<uint8_t> &out)
    {
        const Fault *hit = nullptr;
        for (ArmedFault &a : faults) {
            if (!matches(a.fault.at, setup, out) || aimedElsewhere(a.fault, setup, out))
                continue;
            // Counted even if another fault has already been chosen, so each fault's nth refers to
            // its own matches.
            const int n = ++a.seen;
            // With nth 2 and times 3, matches 2, 3 and 4 trigger. Times 0 has no upper end: it
            // triggers from the nth match on.
            const bool within = n >= a.fault.at.nth &&
                                (a.fault.at.times == 0 || n < a.fault.at.nth + a.fault.at.times);
            // If several faults are due at once, the one added first is used.
            if (within && !hit)
                hit = &a.fault;
        }
        return hit;
    }
};

SimController::SimController(SimBus &bus, const ControllerConfig &cfg) : SimController(cfg, nullptr)
{
    // Tells scheduleUnplug() to go through the bus thread. A controller without a bus calls its
    // dropOffHandler instead.
    this->bus = &bus;
}

SimController::SimController(const ControllerConfig &cfg, std::function<void()> dropOff)
    : bus(nullptr), dropOffHandler(std::move(dropOff)), config(cfg), model(new Model)
{
    model->timings = cfg.timings;
    model->transferSize = cfg.functional.transferSize;
    const std::vector<uint8_t> info = cfg.infoBlock.empty() ? defaultInfoBlock() : cfg.infoBlock;
    // A longer block is cut to INFO_BLOCK_SIZE; a shorter one leaves the remaining bytes erased.
    std::copy_n(info.begin(), std::min<size_t>(info.size(), INFO_BLOCK_SIZE),
                model->at(INFO_BLOCK_ADDRESS));
}

SimController::~SimController() = default;

// Answers from constants and the configuration without consulting the model, so faults and the DFU
// state have no influence on these requests.
SimController::Answer SimController::standardRequest(const uint8_t *setup) const
{
    // For a descriptor request, the high byte of wValue is the type and the low byte the index.
    const uint8_t type = setup[3];
    const uint8_t index = setup[2];
    const uint16_t length = le16(setup + SETUP_LENGTH);
    std::vector<uint8_t> d;
    switch (setup[1]) {
    case STD_GET_DESCRIPTOR:
        if (type == DESC_DEVICE)
            d = deviceDescriptor(QUORVEX_VID, QUORVEX_PID, true);
        else if (type == DESC_CONFIG && index == 0)
            d = dfuConfigDescriptor(config.functional);
        else if (type == DESC_STRING && index <= STRING_INTERFACE)
            d = stringDescriptor(index, index == STRING_MANUFACTURER ? MANUFACTURER_STRING
                                        : index == STRING_PRODUCT    ? PRODUCT_STRING
                                        : index == STRING_SERIAL     ? config.serial.c_str()
                                                                     : MEMORY_LAYOUT_STRING);
        else
            return {-EPIPE, {}, false};
        break;
    case STD_GET_STATUS:
        d = {0, 0};
        break;
    case STD_GET_CONFIGURATION:
        d = {1};
        break;
    case STD_SET_CONFIGURATION:
    case STD_SET_INTERFACE:
        return {0, {}, false};
    default:
        return {-EPIPE, {}, false};
    }
    // A host commonly asks for just the nine-byte head of the configuration descriptor first, to
    // learn the total length; it then gets those nine bytes.
    d.resize(std::min<size_t>(d.size(), length));
    return {static_cast<int>(d.size()), d, false};
}

// Handles one control transfer from start to end under the mutex: at most one fault is chosen, the
// model answers, and the request is recorded. In the result, a negative status is an error and any
// other the number of bytes moved; `hold` leaves the transfer unanswered.
SimController::Answer SimController::control(const uint8_t *setup, const std::vector<uint8_t> &out)
{
    std::unique_lock<std::mutex> lock(mutex);
    Model &m = *model;
    const int64_t t = nowNs();
    Request r{t,
              setup[0],
              setup[1],
              le16(setup + SETUP_VALUE),
              le16(setup + SETUP_INDEX),
              le16(setup + SETUP_LENGTH),
              out,
              0};
    Answer a{0, {}, false};
    if ((setup[0] & REQUEST_TYPE_MASK) == REQUEST_TYPE_STANDARD) {
        a = standardRequest(setup);
    } else {
        const Fault *f = m.triggered(setup, out);
        // The Stall used without a fault is a mere filler, which is why each test below checks `f`
        // as well.
        const FaultKind kind = f ? f->kind : FaultKind::Stall;
        if (f && m.acts(*f, setup, out))
            ++m.record.faultsFired;
        if (f && kind == FaultKind::Unplug) {
            a.status = -ESHUTDOWN;
            // On a bus this only queues the removal. Calling dropOff() here would deadlock, as
            // noteUnplug() takes the mutex that this method holds.
            scheduleUnplug();
        } else if (f && kind == FaultKind::Stall) {
            a.status = -EPIPE;
        } else if (f && kind == FaultKind::NoAnswer) {
            // The model never sees the request. UsbNode keeps the URB until the client discards
            // it.
            a.hold = true;
            r.status = NOT_ANSWERED;
        } else if (f && kind == FaultKind::RefuseUpload) {
            m.fail(STATUS_ERR_TARGET);
            a.status = -EPIPE;
        } else if (f && kind == FaultKind::RefuseCommand) {
            // Fails before the command reaches download(), so flash and pointer keep their values
            // and GETSTATUS then reports a target error.
            m.fail(STATUS_ERR_TARGET);
            a.status = -EPIPE;
        } else {
            // Switched on before the model handles the request, so the triggering request is
            // already treated as busy.
            if (f && kind == FaultKind::StayBusy) {
                m.stayBusy = true;
                m.stayBusyPollMs = static_cast<uint32_t>(f->busyPollMs);
            }
            // Runs with the mutex held, so the callback must not call controller methods that lock
            // it, such as record() or addFault().
            if (f && kind == FaultKind::Notify && f->notify)
                f->notify();
            if (f && Model::changesAnswers(*f))
                m.answerChanges.push_back(*f);
            const bool reportsError = f && kind == FaultKind::ErrorState;
            // Has to happen before the answer is built, so that this same answer can carry the
            // error.
            if (reportsError && setup[1] == DFU_GETSTATUS)
                m.fail(STATUS_ERR_UNKNOWN);
            // A short OUT transfer: only the first bytes reach the controller.
            std::vector<uint8_t> moved = out;
            // With shortLength 64, a 2048-byte DNLOAD gives the model 64 bytes to program, and the
            // host is told that 64 were moved.
            if (f && kind == FaultKind::ShortStatus && !(setup[0] & REQUEST_DIR_IN) &&
                moved.size() > size_t(f->shortLength))
                moved.resize(size_t(f->shortLength));
            if (!m.classRequest(setup, moved, a.data, t)) {
                a.status = -EPIPE;
            } else {
                if (reportsError)
                    m.reportFailure(setup[1]);
                if (f && kind == FaultKind::CorruptByte)
                    m.corrupt(f->corruptOffset);
                if (f && kind == FaultKind::ReportAppIdle)
                    a.data[STATUS_STATE_BYTE] = 0;
                // Comes after the ReportAppIdle change, so a ReportState that is switched on has
                // the last word on the state byte.
                if (setup[1] == DFU_GETSTATUS && a.data.size() == STATUS_ANSWER_SIZE)
                    m.changeAnswer(a.data);
                if (f && kind == FaultKind::UploadToIdle)
                    m.state = STATE_IDLE;
                a.status = (setup[0] & REQUEST_DIR_IN) ? static_cast<int>(a.data.size()) : r.length;
                // The model has already acted on the request: a shortened GETSTATUS still starts
                // or finishes an operation, and the host just sees less of the answer.
                if (f && kind == FaultKind::ShortStatus) {
                    a.status = std::min(a.status, f->shortLength);
                    a.data.resize(std::min<size_t>(a.data.size(), f->shortLength));
                }
            }
        }
    }
    // The record keeps 0 or a negative error, not the byte count. A held request keeps
    // NOT_ANSWERED.
    if (!a.hold)
        r.status = a.status < 0 ? a.status : 0;
    if (setup[0] & REQUEST_DIR_IN)
        r.data = a.data;
    m.record.requests.push_back(std::move(r));
    // Left until the request is recorded, so the record holds the last GETSTATUS before the device
    // drops off.
    if (m.leaving) {
        m.leaving = false;
        scheduleUnplug();
    }
    changed.notify_all();
    return a;
}

// Counting starts here: requests that came earlier do not count towards nth.
void SimController::addFault(const Fault &fault)
{
    std::lock_guard<std::mutex> lock(mutex);
    model->faults.push_back({fault, 0});
}

// Also ends the lasting effects of faults that have already triggered. The DFU state stays, so a
// controller in dfuERROR still needs a CLRSTATUS.
void SimController::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex);
    model->faults.clear();
    model->stayBusy = false;
    model->answerChanges.clear();
}

// An operation already announced as busy keeps its end time; the new values apply from the next
// one.
void SimController::setTimings(const Timings &timings)
{
    std::lock_guard<std::mutex> lock(mutex);
    model->timings = timings;
}

void SimController::setClaimBusy(bool busy)
{
    std::lock_guard<std::mutex> lock(mutex);
    config.claimBusy = busy;
}

bool SimController::refuseClaim() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counted whether the claim is granted or refused.
    ++model->record.claims;
    return config.claimBusy;
}

// Read by plugNow() when it creates the node, so a device already plugged in keeps its node as it
// is.
void SimController::setOpenFailure(OpenFailure failure)
{
    std::lock_guard<std::mutex> lock(mutex);
    config.openFailure = failure;
}

// Returns a copy, which the caller can examine while further requests arrive.
Record SimController::record() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return model->record;
}

void SimController::clearRecord()
{
    std::lock_guard<std::mutex> lock(mutex);
    model->record = Record{};
}

// Tests the condition at once, then after each wake-up, and returns false if it still does not
// hold at the timeout. `done` runs with the mutex held, so it must use the Record it is given and
// not call record() or state().
bool SimController::waitFor(const std::function<bool(const Record &)> &done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return done(model->record); });
}

// Reads past the DFU protocol, so nothing is recorded. A range that is not wholly in flash gives
// an empty result.
std::vector<uint8_t> SimController::readFlash(uint32_t address, uint32_t length) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!model->inFlash(address, length))
        return {};
    return std::vector<uint8_t>(model->at(address), model->at(address) + length);
}

// Overwrites the cells directly, locked sectors included and without an erase. Data that does not
// fit entirely is ignored as a whole.
void SimController::loadFlash(uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (model->inFlash(address, static_cast<uint32_t>(bytes.size())))
        std::copy(bytes.begin(), bytes.end(), model->at(address));
}

// The model's own state, which may differ from what a StayBusy or ReportState fault tells the
// host.
uint8_t SimController::state() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return model->state;
}

// plugNow() calls this before it creates the node, so the first request finds an idle controller.
// Flash, record and armed faults with their counts carry over; a StayBusy or answer change in
// force ends.
void SimController::resetOnPlug()
{
    std::lock_guard<std::mutex> lock(mutex);
    Model &m = *model;
    m.state = STATE_IDLE;
    m.status = STATUS_OK;
    m.op = Op::None;
    m.opFails = false;
    m.stayBusy = false;
    m.answerChanges.clear();
    ++m.record.plugs;
    changed.notify_all();
}

// dropOff() calls this after the node has been removed, so whoever waits for the count finds the
// device already gone.
void SimController::noteUnplug()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++model->record.unplugs;
    changed.notify_all();
}

OpenFailure SimController::openFailure() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return config.openFailure;
}

} // namespace qsim
