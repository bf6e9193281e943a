// Entry of the simulator-backed tests: without the simulator in the process,
// the binary runs itself again under the simulator's launcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "zvsim_client.h"

int main(int argc, char** argv)
{
    if (!zvsim::Available() && std::getenv("ZVSMI_SIM_RELAUNCHED") == nullptr) {
        ::setenv("ZVSMI_SIM_RELAUNCHED", "1", 1);
        std::string launcher = std::string(ZVSMI_BUILD_DIR) + "/bin/zvsim-run";
        char self[PATH_MAX] = {0};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0) {
            std::vector<char*> args{&launcher[0], self};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execv(launcher.c_str(), args.data());
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
