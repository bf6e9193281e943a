// Builds an object of 100,000 members through CZvtoolsJson and writes it as
// compact text, once through the wrapper and once with RapidJSON's Writer on
// the very same document, so the two figures come from one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "zvtools_json.h"

using zvtools::CZvtoolsJson;

namespace {

constexpr int kMembers = 100000;

void Build(CZvtoolsJson& doc)
{
    doc.Clear();
    doc["first"];               // the root becomes an object
    CZvtoolsJson scratch(doc);  // shares the document: values move, not copy
    char name[32];
    char text[32];
    for (int i = 0; i < kMembers; ++i) {
        snprintf(name, sizeof name, "member_%06d", i);
        if (i % 2 == 0) {
            snprintf(text, sizeof text, "value %d", i);
            scratch.DupString(text);
        } else {
            scratch.DupString("");
            scratch = i * 7919;
        }
        doc.ValueAddMember(name, scratch);
    }
}

CZvtoolsJson& SharedDocument()
{
    static CZvtoolsJson doc;
    static bool built = false;
    if (!built) {
        Build(doc);
        built = true;
    }
    return doc;
}

void BM_Build100kMembers(benchmark::State& state)
{
    for (auto _ : state) {
        CZvtoolsJson doc;
        Build(doc);
        benchmark::DoNotOptimize(doc.GetValue());
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_WriteWrapperToString(benchmark::State& state)
{
    CZvtoolsJson& doc = SharedDocument();
    size_t bytes = 0;
    for (auto _ : state) {
        const char* text = doc.ToString();
        bytes = strlen(text);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_WriteRapidJsonWriter(benchmark::State& state)
{
    CZvtoolsJson& doc = SharedDocument();
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.GetDocument()->Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Build100kMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWrapperToString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRapidJsonWriter)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
