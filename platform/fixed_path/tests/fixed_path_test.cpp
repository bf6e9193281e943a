// zv::FixedPath as a program of the build tree sees it: the configured folder
// for its own objects, no folder at all for an address it cannot place.
#include <gtest/gtest.h>
#include <zv_fixed_path.h>

#include <string>

namespace {

int Anchor() { return 0; }

TEST(FixedPath, AnswersByWhereTheAnchorLies)
{
    const int onStack = 0;  // in no loaded object: its folder cannot be resolved
    const void* own = reinterpret_cast<const void*>(&Anchor);
    struct Case {
        const char* name;
        const void* anchor;
        const char* installed;
        std::string want;
    } cases[] = {
        {"an object of the build tree gets the configured folder", own, "lib/hw", "/configured/hw"},
        {"a folder configured outside the build tree is the same everywhere", &onStack, "", "/configured/hw"},
        {"also when no installed folder is named", &onStack, nullptr, "/configured/hw"},
        {"an object that cannot be placed gets no folder, not the configured one", &onStack, "lib/hw", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zv::FixedPath(c.anchor, "/configured/hw", c.installed), c.want) << c.name;
}

}  // namespace
