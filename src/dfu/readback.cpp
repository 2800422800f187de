#include "readback.h"

#include <algorithm>
#include <libusb.h>

namespace {

constexpr int FIRST_BLOCK_NUMBER = 2;

// A request that failed without a status answer.
DfuStep notSent(int result)
{
    return {DFU_STEP_NOT_SENT, DFU_STATUS_OK, DFU_STATE_NONE_SEEN, result};
}

// Read-out protection refuses the first UPLOAD of the image area; a stall
// after blocks were read is a failed read that the next try may pass.
int uploadResult(int result, int block)
{
    if (result == LIBUSB_ERROR_PIPE)
        return block == FIRST_BLOCK_NUMBER ? READBACK_REFUSED : READBACK_STALLED;
    return result > 0 ? READBACK_SHORT : result;
}

// Block n reads from the address pointer + (n - 2) * READBACK_BLOCK_SIZE. The
// abort before the first block leaves dfuIDLE, and each UPLOAD leaves
// dfuUPLOAD-IDLE: no block waits for a status poll.
ReadbackResult uploadBlocks(libusb_device_handle *handle, int interface, unsigned char *dest,
                            int length, ReadProgress progress, void *context)
{
    int block = FIRST_BLOCK_NUMBER;
    for (int offset = 0; offset < length; offset += READBACK_BLOCK_SIZE, ++block) {
        const int size = std::min(READBACK_BLOCK_SIZE, length - offset);
        const int result = upload_block(handle, interface, dest + offset, block, size);
        if (result != 0)
            return {uploadResult(result, block), notSent(result)};
        if (progress)
            progress(context, offset + size);
    }
    return {0, {}};
}

} // namespace

ReadbackResult read_flash(libusb_device_handle *handle, int interface, uint32_t address,
                          unsigned char *dest, int length, ReadProgress progress, void *context)
{
    const DfuStep set = dfuse_set_address(handle, interface, address);
    if (set.code == DFU_STEP_NOT_SENT && set.result < 0)
        return {set.result, set};
    if (set.code != DFU_STEP_DONE)
        return {READBACK_ADDRESS_NOT_SET, set};
    // A failed abort (a controller going off the bus) would have the first
    // UPLOAD refused as if the flash were protected.
    const int aborted = DFU_abort(handle, interface);
    if (aborted < 0)
        return {aborted, notSent(aborted)};
    const ReadbackResult result = uploadBlocks(handle, interface, dest, length, progress, context);
    DFU_abort(handle, interface);
    return result;
}
