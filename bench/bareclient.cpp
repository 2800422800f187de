// quorvex-bare-client: the benchmark's yardstick. Sends a whole update's or a
// read-back's requests to the first controller with bare libusb, the same
// requests the tool sends, and nothing else: no bus scan pauses, no checks
// beyond the DFU states, no progress.
//
//   quorvex-bare-client update IMAGE             info block read, write, leave
//   quorvex-bare-client read ADDRESS LENGTH OUT  a read-back into OUT
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bench sends to this vendor and product pair; open() takes the first device on the bus that
// matches both.
constexpr uint16_t VID = 0x0413;
constexpr uint16_t PID = 0x5040;
constexpr int INTERFACE = 0;
constexpr unsigned TIMEOUT_MS = 5000;
constexpr uint8_t OUT = 0x21;
constexpr uint8_t IN = 0xA1;
constexpr uint8_t DNLOAD = 1, UPLOAD = 2, GETSTATUS = 3, ABORT = 6;
constexpr uint8_t STATE_DNBUSY = 4;
constexpr uint8_t SET_ADDRESS = 0x21, ERASE = 0x41;
constexpr int BLOCK_SIZE = 1024;
// Block 0 carries commands, so data starts at block 2: the controller places block n at the
// address set plus (n - 2) * BLOCK_SIZE, which puts block 3 1024 bytes in.
constexpr int FIRST_BLOCK = 2;
constexpr uint32_t INFO_BLOCK_ADDRESS = 0x08007E80;
constexpr int INFO_BLOCK_SIZE = 512;
constexpr uint32_t IMAGE_BASE = 0x0800C000;
constexpr int SECOND_ERASE_OFFSET = 0x4000;

libusb_device_handle *device = nullptr;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "quorvex-bare-client: %s failed\n", what);
    exit(1);
}

// A transfer has to move exactly `length` bytes: a negative libusb error and a short reply both
// end the program, so callers need no error path. ABORT passes 0 and expects 0.
void control(uint8_t type, uint8_t request, int value, unsigned char *data, int length)
{
    if (libusb_control_transfer(device, type, request, uint16_t(value), INTERFACE, data,
                                uint16_t(length), TIMEOUT_MS) != length)
        fail("a request");
}

// GETSTATUS: the state, and the poll timeout in *pollMs.
uint8_t status(uint32_t *pollMs = nullptr)
{
    unsigned char s[6];
    control(IN, GETSTATUS, 0, s, sizeof s);
    // Bytes 1 to 3 hold the timeout in milliseconds, lowest byte first: 0x2C, 0x01, 0x00 gives
    // 300.
    if (pollMs)
        *pollMs = s[1] | s[2] << 8 | s[3] << 16;
    return s[4];
}

// Polls until the controller has carried out the last download, sleeping the
// poll timeout it announces while it is busy.
void waitDone()
{
    uint32_t pollMs = 0;
    // In DFU the status request after a download is also what starts the work, so this poll cannot
    // be left out even for a quick command.
    while (status(&pollMs) == STATE_DNBUSY)
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
}

void download(int block, unsigned char *data, int length)
{
    status();
    control(OUT, DNLOAD, block, data, length);
    waitDone();
}

void command(uint8_t code, uint32_t address)
{
    // The opcode, then the address with its lowest byte first: SET_ADDRESS with 0x0800C000 goes
    // out as 21 00 C0 00 08.
    unsigned char c[] = {code, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                         uint8_t(address >> 24)};
    download(0, c, sizeof c);
}

void abortToIdle()
{
    // Ends a download or upload sequence. The controller accepts an upload from idle, not from the
    // state a command download leaves it in.
    control(OUT, ABORT, 0, nullptr, 0);
}

void readBack(uint32_t address, unsigned char *dest, int length)
{
    command(SET_ADDRESS, address);
    abortToIdle();
    // The last request asks for what is left: a length of 2500 reads blocks 2, 3 and 4 with 1024,
    // 1024 and 452 bytes. A length of 0 reads nothing.
    for (int offset = 0, block = FIRST_BLOCK; offset < length; offset += BLOCK_SIZE, ++block)
        control(IN, UPLOAD, block, dest + offset, std::min(BLOCK_SIZE, length - offset));
    abortToIdle();
}

void update(std::vector<unsigned char> &image)
{
    // The contents are dropped; the read is here for its cost.
    unsigned char info[INFO_BLOCK_SIZE];
    command(SET_ADDRESS, INFO_BLOCK_ADDRESS);
    abortToIdle();
    status();
    control(IN, UPLOAD, FIRST_BLOCK, info, INFO_BLOCK_SIZE);
    status();
    abortToIdle();
    command(SET_ADDRESS, IMAGE_BASE);
    const int length = int(image.size());
    for (int offset = 0, block = FIRST_BLOCK; offset < length; offset += BLOCK_SIZE, ++block) {
        // True at offsets 0 and 0x4000 alone, as clearing that one bit must leave zero. An image
        // of up to 16 blocks therefore gets one erase, a longer one two.
        if ((offset & ~SECOND_ERASE_OFFSET) == 0) {
            command(ERASE, IMAGE_BASE + uint32_t(offset));
            // Numbering restarts with the erase, so the data that follows counts from the address
            // just erased: offset 0x4000 goes out as block 2, not 18.
            block = FIRST_BLOCK;
        }
        download(block, image.data() + offset, std::min(BLOCK_SIZE, length - offset));
    }
    abortToIdle();
    status();
    // A download without data ends the update, and the status request after it makes the
    // controller act on it and leave.
    control(OUT, DNLOAD, 0, nullptr, 0);
    status();
}

void open()
{
    if (libusb_init(nullptr) != 0)
        fail("libusb_init");
    device = libusb_open_device_with_vid_pid(nullptr, VID, PID);
    if (!device || libusb_claim_interface(device, INTERFACE) != 0)
        fail("opening the controller");
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "update" && argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<unsigned char> image(std::istreambuf_iterator<char>(in), {});
        // Checked before open(), so an unreadable or empty file ends the program before any USB
        // request.
        if (image.empty())
            fail("reading the image");
        open();
        update(image);
    } else if (mode == "read" && argc == 5) {
        std::vector<unsigned char> data(size_t(strtol(argv[3], nullptr, 0)));
        open();
        readBack(uint32_t(strtoul(argv[2], nullptr, 0)), data.data(), int(data.size()));
        std::ofstream(argv[4], std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    } else {
        fprintf(stderr, "usage: quorvex-bare-client update IMAGE | read ADDRESS LENGTH OUT\n");
        return 2;
    }
    libusb_release_interface(device, INTERFACE);
    libusb_close(device);
    libusb_exit(nullptr);
    return 0;
}
