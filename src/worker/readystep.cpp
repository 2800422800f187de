// The ready step: the controller brought to dfuIDLE before a run's first
// request, and again after a stop, so that the next run, or another program,
// finds it ready.
#include "programfirmwareworker.h"

#include "stage.h"

#include <libusb.h>

using namespace stage;

// Whatever an earlier run, a stop or a crash left: the first request finds
// the controller in dfuIDLE.
void ProgramFirmwareWorker::makeReady(libusb_device_handle *handle)
{
    DFU_make_ready(handle, INTERFACE);
}

void ProgramFirmwareWorker::closeController(libusb_device_handle *handle)
{
    if (cancelRequested())
        DFU_make_ready_after_stop(handle, INTERFACE);
    libusb_close(handle);
}
