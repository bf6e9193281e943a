// Writes the test operator image (op_test_image.h) to the file named by the
// first argument, for programs that cannot build one themselves.
#include <cstdio>

#include "op_test_image.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> file = optest::MakeOperatorImage().file;
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
