// The set commands' parameter checks of both chip kinds: `name=value` lists,
// `a/b` pairs, module names and numbers of any length. A check that refuses
// ends the process; here that end is caught (CATCH_EXIT) and counts as a
// refusal, as does an exception (the task that runs a check catches those).
// Every check writes only the value slots its word is given.
//
// Input: one byte choosing the chip kind and command word, then the
// parameters as NUL-separated words.
#include <bitset>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "smi_check.h"
#include "smi_ic.h"
#include "zv_fuzz.h"

namespace {

struct Word {
    unsigned kind;
    std::string word;
};

const std::vector<Word>& Words()
{
    static const std::vector<Word> words = [] {
        std::vector<Word> w;
        for (const auto& row : Kx5CheckTable()) w.push_back({smi::kChipKx5, row.first});
        for (const auto& row : Kx9CheckTable()) w.push_back({smi::kChipKx9, row.first});
        return w;
    }();
    return words;
}

}  // namespace

// Seeds: parameters of each checked word as the tool's users write them.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    const std::vector<std::vector<std::string>> params = {{"OCLK=1000"},
                                                          {"oclk=800/900"},
                                                          {"VID=700"},
                                                          {"GFX=700/710"},
                                                          {"12V_Threshold=5.3"},
                                                          {"sdtemp=80", "Iftemp=31"},
                                                          {"mod6", "cycle=10", "window=20"},
                                                          {"DPM_Util", "min=10", "max=90"},
                                                          {"restore", "all"},
                                                          {"ecc=enable"},
                                                          {"=5"},
                                                          {"all"}};
    for (size_t w = 0; w < Words().size(); ++w) {
        for (size_t p = 0; p < params.size(); ++p) {
            const std::string name =
                Words()[w].word + (Words()[w].kind == smi::kChipKx5 ? "-kx5-" : "-kx9-") + std::to_string(p);
            seeds.Add(name, std::string(1, static_cast<char>(w)) + zvfuzz::JoinWords(params[p]));
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const Word& word = Words()[data[0] % Words().size()];
    const std::vector<std::string> args = zvfuzz::SplitWords(data + 1, size - 1);
    if (args.size() > 64) return 0;
    // Exactly the slots the word may write, on the heap: a write past them is reported.
    const size_t slots = smi::CheckValueSlots(word.kind, word.word);
    std::unique_ptr<uint32_t[]> values(new uint32_t[slots == 0 ? 1 : slots]());
    std::bitset<32> mask;
    zvfuzz::InputScope scope;
    try {
        smi::CheckParamFor(word.kind, word.word.c_str(), nullptr, args, mask, values.get());
    } catch (const zvfuzz::ExitCaught& e) {
        if (e.status == 0) __builtin_trap();  // a refusal is a failure
    } catch (const std::exception&) {
    }
    return 0;
}
