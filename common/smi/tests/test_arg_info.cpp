// The argument record's copy writes only the list entries in use, yet leaves
// the destination byte-for-byte equal to its source, also over a record that
// held more entries before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "zvtools_arg_info.h"

namespace {

using Record = std::unique_ptr<T_ARG_INFO, void (*)(T_ARG_INFO*)>;

Record Make() { return Record(zvtools::NewArgRecord(), zvtools::DeleteArgRecord); }

void Fill(T_ARG_INFO& r, int pcis, int params, char mark)
{
    r.nLoop = 3;
    r.nDevIds.nCnt = 2;
    r.nDevIds[0].nVal = 1;
    r.nDevIds[1].nVal = 5;
    std::strcpy(r.zCmd, "gettemp");
    r.strPcis.nCnt = pcis;
    for (int i = 0; i < pcis; ++i) std::memset(r.strPcis[i].zcVal, mark, 12);
    r.strParams.nCnt = params;
    for (int i = 0; i < params; ++i) std::memset(r.strParams[i].zcVal, mark + 1, sizeof(r.strParams[i].zcVal) - 1);
    std::strcpy(r.zCardType, "KP3888");
    r.bRefresh = true;
}

TEST(ArgRecord, NewRecordIsZero)
{
    Record r = Make();
    static const T_ARG_INFO zero{};
    EXPECT_EQ(std::memcmp(r.get(), &zero, sizeof(T_ARG_INFO)), 0);
}

TEST(ArgRecord, CopyEqualsWholeRecordCopy)
{
    struct Step {
        int pcis, params;
    };
    // Growing, shrinking to fewer and to none, and full lists.
    const Step steps[] = {{2, 3}, {64, 256}, {1, 0}, {0, 7}, {0, 0}, {5, 256}};
    Record dst = Make();
    char mark = 'a';
    for (const Step& s : steps) {
        Record src = Make();
        Fill(*src, s.pcis, s.params, mark);
        mark += 2;
        zvtools::CopyArgInfo(*dst, *src);
        EXPECT_EQ(std::memcmp(dst.get(), src.get(), sizeof(T_ARG_INFO)), 0)
            << s.pcis << " PCI ids, " << s.params << " words";
    }
}

TEST(ArgRecord, CountsOutsideTheListsCopyOnlyWhatFits)
{
    Record src = Make();
    Record dst = Make();
    Fill(*src, 1, 1, 'x');
    src->strParams.nCnt = 100000;  // a corrupt count is kept, never followed past the list
    src->strPcis.nCnt = -4;
    zvtools::CopyArgInfo(*dst, *src);
    EXPECT_EQ(dst->strParams.nCnt, 100000);
    EXPECT_EQ(dst->strPcis.nCnt, -4);
    EXPECT_EQ(dst->strParams[255].zcVal[0], src->strParams[255].zcVal[0]);
}

}  // namespace
