// quorvex-mkpackage IMAGE MAJOR.MINOR.PATCH OUT: writes the update package
// (image form, with its checksum) for a firmware image.
#include "updateserver.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char **argv)
{
    // Counts the program name too, so three arguments must follow it.
    constexpr int ARGUMENTS = 4;
    constexpr int EXIT_USAGE = 2;
    if (argc != ARGUMENTS) {
        std::cerr << "usage: quorvex-mkpackage IMAGE MAJOR.MINOR.PATCH OUT\n";
        return EXIT_USAGE;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const auto version = testserver::parseVersion(argv[2]);
    // Both inputs are checked before OUT is opened, so a bad version such as 1.2.300 leaves an
    // existing OUT file as it was.
    if (!in || !version) {
        std::cerr << "quorvex-mkpackage: cannot read " << argv[1]
                  << " or bad version (MAJOR.MINOR.PATCH, each 0 to 255)\n";
        return EXIT_USAGE;
    }
    // Reads the whole image into memory; stream buffer iterators take every byte as it is, where
    // formatted reading would skip whitespace.
    const testserver::Bytes package = testserver::imagePackage(
        testserver::Bytes(std::istreambuf_iterator<char>(in), {}), *version);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(package.data()), package.size());
    // The one check covers both a file that could not be opened and a write that failed, as either
    // leaves the stream in a failed state.
    if (!out) {
        std::cerr << "quorvex-mkpackage: cannot write " << argv[3] << "\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
