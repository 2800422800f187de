// The package's judgement: what the server's answer, or a local package,
// holds; nothing is written here.
#include "programfirmwareworker.h"

#include "package.h"
#include "stage.h"

using namespace stage;

// True when the answer holds a good image, in judgedPackage; else runOutcome
// says what it was, and the judgement is logged.
bool ProgramFirmwareWorker::judgeAnswer(int received)
{
    if (received <= 0)
        return false;
    const UpdatePackage package = judgePackage(firmwareBuffer, received);
    switch (package.form) {
    case PACKAGE_UP_TO_DATE:
        judgedPackage = {true, true, package.version, 0};
        emit logged({Message::AlreadyVersion, false, 0, package.version});
        runOutcome = Outcome::UpToDate;
        return false;
    case PACKAGE_IMAGE:
        judgedPackage = {true, false, package.version, int(package.imageLength)};
        return true;
    case PACKAGE_ERROR:
        emit logged({Message::ErrorOccured, false, int32_t(package.version)});
        runOutcome =
            received == PACKAGE_HEADER_SIZE ? Outcome::ServerError : Outcome::PackageDamaged;
        return false;
    }
    return false;
}
