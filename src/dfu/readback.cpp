#include "readback.h"

#include "dfu.h"

#include <algorithm>
#include <libusb.h>

namespace {

constexpr int FIRST_BLOCK_NUMBER = 2;

int uploadResult(int result)
{
    if (result == LIBUSB_ERROR_PIPE)
        return READBACK_REFUSED;
    return result > 0 ? READBACK_SHORT : result;
}

// Block n reads from the address pointer + (n - 2) * READBACK_BLOCK_SIZE. The
// abort before the first block leaves dfuIDLE, and each UPLOAD leaves
// dfuUPLOAD-IDLE: no block waits for a status poll.
int uploadBlocks(libusb_device_handle *handle, int interface, unsigned char *dest, int length,
                 ReadProgress progress, void *context)
{
    int block = FIRST_BLOCK_NUMBER;
    for (int offset = 0; offset < length; offset += READBACK_BLOCK_SIZE, ++block) {
        const int size = std::min(READBACK_BLOCK_SIZE, length - offset);
        const int result = upload_block(handle, interface, dest + offset, block, size);
        if (result != 0)
            return uploadResult(result);
        if (progress)
            progress(context, offset + size);
    }
    return 0;
}

} // namespace

int read_flash(libusb_device_handle *handle, int interface, uint32_t address, unsigned char *dest,
               int length, ReadProgress progress, void *context)
{
    const int set = FLASH_set_address(handle, interface, address);
    if (set < 0)
        return set;
    if (set != 0 || wait_ready_dn(handle, interface) != DFU_STATE_DNLOAD_IDLE)
        return READBACK_ADDRESS_NOT_SET;
    DFU_abort(handle, interface);
    const int result = uploadBlocks(handle, interface, dest, length, progress, context);
    DFU_abort(handle, interface);
    return result;
}
