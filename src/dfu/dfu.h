#pragma once
// USB DFU 1.1 class requests with the DfuSe command extension, and the status
// waits built on GETSTATUS. Plain functions: results are ints, libusb's negative
// error codes pass through unchanged.

#include <cstdint>

struct libusb_device_handle;

// DFU 1.1 state numbers.
enum DfuState : uint8_t
{
    DFU_STATE_APP_IDLE = 0,
    DFU_STATE_APP_DETACH = 1,
    DFU_STATE_IDLE = 2,
    DFU_STATE_DNLOAD_SYNC = 3,
    DFU_STATE_DNBUSY = 4,
    DFU_STATE_DNLOAD_IDLE = 5,
    DFU_STATE_MANIFEST_SYNC = 6,
    DFU_STATE_MANIFEST = 7,
    DFU_STATE_MANIFEST_WAIT_RESET = 8,
    DFU_STATE_UPLOAD_IDLE = 9,
    DFU_STATE_ERROR = 10,
};

// Written into bState by the ready-waits before their first poll.
constexpr uint8_t DFU_STATE_NONE_SEEN = 0xFF;

constexpr unsigned int DFU_TIMEOUT_MS = 5000;

// Total time a status wait may poll before it ends as if GETSTATUS had failed;
// far beyond any real erase, so only a controller that stays busy reaches it.
constexpr int DFU_WAIT_BOUND_MS = 60000;

int get_status(libusb_device_handle *handle, int interface);
void wait_idle(libusb_device_handle *handle, int interface);
void wait_idle_up(libusb_device_handle *handle, int interface);
int wait_ready_dn(libusb_device_handle *handle, int interface);
int wait_ready_up(libusb_device_handle *handle, int interface);
int download_cmd(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
                 int length);
int upload_cmd(libusb_device_handle *handle, int interface, unsigned char *data, int blockNumber,
               int length);
int FLASH_set_address(libusb_device_handle *handle, int interface, uint32_t address);
int FLASH_erase_address(libusb_device_handle *handle, int interface, uint32_t address);
void DFU_abort(libusb_device_handle *handle, int interface);
