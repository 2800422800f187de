#pragma once
// Text forms shared by the programs that run a simulated controller: quorvex-sim
// (umockdev) and quorvex-gadget (FunctionFS). Bad text throws
// std::invalid_argument with the message to show.

#include "simcontroller.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qsim {

long parseNumber(const std::string &text);
// KIND[:SEL], e.g. "error-state:request=1,block=10".
Fault parseFault(const std::string &text);
std::vector<uint8_t> readBinaryFile(const std::string &path);
// The controller's own options: --serial, --info-block, --flash-image and the
// timings. False when arg is none of them.
bool applyDeviceOption(ControllerConfig &config, std::vector<uint8_t> &flashImage,
                       const std::string &arg, const std::string &value);
// One line per event, tab-separated (quorvex-sim --help describes them).
void writeRecord(const Record &r, FILE *f);
// What the controller saw, in a few lines on standard error, each starting
// with `who` ("quorvex-sim: ", say).
void printSummary(const Record &r, const std::string &who);

} // namespace qsim
