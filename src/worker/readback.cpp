// The read-back: the image area read with UPLOAD, for a backup or to verify
// a written image.
#include "programfirmwareworker.h"

#include "package.h"
#include "progresspace.h"
#include "readback.h"
#include "stage.h"

#include <QByteArray>

#include <algorithm>
#include <libusb.h>

using namespace stage;

namespace {

// A set-address the controller answered with an error.
bool addressRefused(const ReadbackResult &read)
{
    return read.code == READBACK_ADDRESS_NOT_SET && read.step.result == DFU_STATUS_LENGTH;
}

// Why a read-back failed.
Outcome readOutcome(const ReadbackResult &read)
{
    if (read.code == READBACK_REFUSED)
        return Outcome::ReadBackRefused;
    if (read.code == READBACK_STALLED || addressRefused(read))
        return Outcome::ReadFailed;
    if (read.code == LIBUSB_ERROR_NO_DEVICE)
        return Outcome::ControllerGone;
    return deviceOutcome(read.step.result, Outcome::ControllerSilent);
}

// A read-back's progress, paced in blocks as the write's is.
struct ReadReport
{
    ProgramFirmwareWorker &worker;
    int total;
    ProgressPace pace;
};

int blocksOf(int bytes)
{
    return (bytes + READBACK_BLOCK_SIZE - 1) / READBACK_BLOCK_SIZE;
}

void reportRead(void *context, int bytesRead)
{
    auto &report = *static_cast<ReadReport *>(context);
    if (report.pace.due(blocksOf(bytesRead), blocksOf(report.total)))
        emit report.worker.readProgress(bytesRead, report.total);
}

} // namespace

// False with runOutcome set, and a refused set-address logged with its
// answer, when the area was not read whole.
bool ProgramFirmwareWorker::readImageArea(libusb_device_handle *handle, unsigned char *dest,
                                          int length)
{
    ReadReport report{*this, length, {}};
    const ReadbackResult read =
        read_flash(handle, INTERFACE, IMAGE_AREA_ADDRESS, dest, length, reportRead, &report);
    if (addressRefused(read))
        emit logged(stepFailed(RequestKind::SetAddress, IMAGE_AREA_ADDRESS, read.step));
    if (read.code != 0)
        runOutcome = readOutcome(read);
    return read.code == 0;
}

// Reads the written image back and compares it; false, with runOutcome set
// and the first differing address logged, when it differs or cannot be read.
bool ProgramFirmwareWorker::verifyImage(libusb_device_handle *handle, int length)
{
    emit logged({Message::Verifying});
    QByteArray flash(length, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(flash.data());
    if (!readImageArea(handle, bytes, length))
        return false;
    const unsigned char *image = firmwareBuffer + PACKAGE_HEADER_SIZE;
    const auto difference = std::mismatch(image, image + length, bytes);
    if (difference.first == image + length)
        return true;
    emit logged({Message::VerifyFailed, true, 0,
                 uint32_t(IMAGE_AREA_ADDRESS + (difference.first - image))});
    runOutcome = Outcome::VerifyMismatch;
    return false;
}
