// Printers of the clock, temperature, power, current, voltage and fan commands.
#include <iomanip>
#include <iostream>

#include "smi_data_format.h"
#include "smi_layout.h"
#include "smi_print.h"
#include "smi_print_frame.h"
#include "zvtools_utils.h"

using namespace smi_print;

namespace {

// Left sets std::left on cout and Right sets std::right; both stay set after the call.
void Left(const std::string& text, int width) { std::cout << std::left << std::setw(width) << text; }
void Right(const std::string& text, int width) { std::cout << std::right << std::setw(width) << text; }
void Spaces(int n) { std::cout << std::string(static_cast<size_t>(n), ' '); }

// Every member with one value type.
FormatMember AllAs(unsigned type)
{
    return [type](CSmiDataFormat& doc, const Value&, const std::string&, size_t, const std::string& raw,
                  std::string& out) {
        out = Formatted(doc, type, raw);
        return true;
    };
}

// Hands the printing of each entry to PrintBoardLayout with the given command.
PlainValues Layout(LayoutCmd cmd)
{
    return [cmd](const Value& entry) {
        PrintBoardLayout(cmd, entry);
    };
}

// Calls fn with each data member's position from 0, its name and its text, in document order;
// entries without an object data member produce no calls.
template <typename Fn>
void ForEachMember(const Value& entry, Fn fn)
{
    if (!entry.IsObject()) return;
    const auto data = entry.FindMember("data");
    if (data == entry.MemberEnd() || !data->value.IsObject()) return;
    size_t k = 0;
    for (auto m = data->value.MemberBegin(); m != data->value.MemberEnd(); ++m, ++k) {
        const std::string name(m->name.GetString(), m->name.GetStringLength());
        // Non-string values are passed as empty texts.
        const std::string value = m->value.IsString() ? m->value.GetString() : "";
        fn(k, name, value);
    }
}

// Case-insensitive match against any of the listed names.
bool NameIs(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (zvtools::icasecompare(name, n)) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clocks and temperatures
// ---------------------------------------------------------------------------

int Kx9Print_getfreq(PrintDoc doc)
{
    Frame frame{Chip::kKx9, OnJson::kFormatOnly, OnMissing::kStdout, nullptr, nullptr};
    frame.format = [](CSmiDataFormat& d, const Value&, const std::string& name, size_t, const std::string& raw,
                      std::string& out) {
        // The three PVT clocks use value type 9, every other clock type 7.
        out = Formatted(d, NameIs(name, {"LPVTCLK", "RPVTCLK", "BPVTCLK"}) ? 9 : 7, raw);
        return true;
    };
    frame.plain = [](const Value& entry) {
        // A fixed 2 by 3 grid: each cell is the label left-aligned in 11 and the value
        // right-aligned in 8, with 4 spaces between cells.
        static const char* const lines[2][3] = {{"GCLK", "DCLK", "ECLK"}, {"OCLK", "VDSPCLK", "ODSPCLK"}};
        for (const auto& line : lines) {
            for (int c = 0; c < 3; ++c) {
                if (c > 0) Spaces(4);
                Left(std::string(line[c]) + ":", 11);
                Right(DataText(entry, line[c]), 8);
            }
            std::cout << "\n";
        }
        std::cout << "\n";
    };
    return RunFrame(doc, frame);
}

int Kx5Print_getfreq(PrintDoc doc)
{
    Frame frame{Chip::kKx5, OnJson::kFormatOnly, OnMissing::kStdout, AllAs(7), nullptr};
    frame.plain = [](const Value& entry) {
        // Members print in document order with a line break after every third, e.g. seven clocks
        // give lines of 3, 3 and 1.
        ForEachMember(entry, [](size_t k, const std::string& name, const std::string& value) {
            Left(name + ":", 11);
            Right(value, 8);
            Spaces(4);
            if ((k + 1) % 3 == 0) std::cout << "\n";
        });
        std::cout << "\n";
    };
    return RunFrame(doc, frame);
}

int Kx9Print_gettemp(PrintDoc doc)
{
    // Every kx9 temperature is formatted with type 10 and laid out by the gettemp layout.
    return RunFrame(
        doc, {Chip::kKx9, OnJson::kFormatAndPrint, OnMissing::kErrorLog, AllAs(10), Layout(LayoutCmd::kGetTemp)});
}

int Kx5Print_gettemp(PrintDoc doc)
{
    // kx5 uses type 5 for every temperature.
    return RunFrame(doc,
                    {Chip::kKx5, OnJson::kFormatOnly, OnMissing::kErrorLog, AllAs(5), Layout(LayoutCmd::kGetTemp)});
}

int Kx5Print_gettempth(PrintDoc doc)
{
    CSmiDataFormat* format = doc.get();
    Frame frame{Chip::kKx5, OnJson::kReturn, OnMissing::kStdout, nullptr, nullptr};
    // The thresholds are formatted for printing only; the entry keeps its raw texts.
    frame.plain = [format](const Value& entry) {
        ForEachMember(entry, [format](size_t, const std::string& name, const std::string& value) {
            // Each threshold is formatted with type 6 for display only, printed as name, two
            // spaces and value, with 5 spaces between thresholds on one line.
            std::cout << name << ":  " << Formatted(*format, 6, value);
            Spaces(5);
        });
        std::cout << "\n";
    };
    return RunFrame(doc, frame);
}

// kx9 thresholds are listed unconverted; in JSON mode the command prints its
// one document per pass, so the die's printer prints nothing.
int Kx9PrintThresholds(PrintDoc doc)
{
    doc->AttachData();
    // In plain mode the device entries are listed as they are, with no formatting.
    if (!JsonMode()) doc->PrintDeviceEntries(0);
    return 0;
}

// ---------------------------------------------------------------------------
// Power and current
// ---------------------------------------------------------------------------

int Kx9Print_getpwr(PrintDoc doc)
{
    Frame frame{Chip::kKx9, OnJson::kFormatOnly, OnMissing::kStdout, nullptr, nullptr, true};
    frame.format = [](CSmiDataFormat& d, const Value&, const std::string& name, size_t, const std::string& raw,
                      std::string& out) {
        // Only TOTAL is formatted, with type 0 and matching case exactly; false leaves every other
        // member as it is.
        if (name != "TOTAL") return false;
        out = Formatted(d, 0, raw);
        return true;
    };
    frame.plain = [](const Value& entry) {
        // Plain mode prints just the total.
        Left("Total: ", 14);
        Right(DataText(entry, "TOTAL"), 8);
        Spaces(4);
        std::cout << "\n";
    };
    // A missing total is formatted from the empty text, as any other reading.
    const PrintDoc& ref = doc;
    // The data is attached first so missing totals can be added before RunFrame formats them.
    ref->AttachData();
    if (ref->jsonDoc.HasMember("data")) {
        rapidjson::Value& entries = (*ref->jsonDoc.GetValue())["data"];
        auto& alloc = ref->jsonDoc.GetDocument()->GetAllocator();
        for (rapidjson::SizeType e = 0; entries.IsArray() && e < entries.Size(); ++e) {
            rapidjson::Value& entry = entries[e];
            if (!entry.IsObject()) continue;
            const auto data = entry.FindMember("data");
            if (data == entry.MemberEnd()) continue;
            // An empty TOTAL, allocated from the document's allocator, is added to each object
            // data that lacks one; entries and data of other types are left alone.
            if (data->value.IsObject() && !data->value.HasMember("TOTAL"))
                data->value.AddMember("TOTAL", rapidjson::Value("", alloc), alloc);
        }
    }
    return RunFrame(doc, frame);
}

int Kx5Print_getpwr(PrintDoc doc)
{
    // All kx5 power readings use type 11 and the gettemp-style board layout of getpwr.
    Frame frame{Chip::kKx5, OnJson::kFormatOnly, OnMissing::kStdout, AllAs(11), Layout(LayoutCmd::kGetPwr), true};
    return RunFrame(doc, frame);
}

int Kx9Print_getpwrcur(PrintDoc doc)
{
    // Currents use type 2 on kx9, as on kx5.
    return RunFrame(
        doc, {Chip::kKx9, OnJson::kFormatAndPrint, OnMissing::kErrorLog, AllAs(2), Layout(LayoutCmd::kGetPwrCur)});
}

int Kx5Print_getpwrcur(PrintDoc doc)
{
    return RunFrame(doc, {Chip::kKx5, OnJson::kReturn, OnMissing::kNothing, AllAs(2), Layout(LayoutCmd::kGetPwrCur)});
}

int Kx5Print_getpwrcurth(PrintDoc doc)
{
    Frame frame{Chip::kKx5, OnJson::kFormatOnly, OnMissing::kStdout, nullptr, Layout(LayoutCmd::kGetPwrCurTh)};
    frame.format = [](CSmiDataFormat& d, const Value& entry, const std::string&, size_t, const std::string& raw,
                      std::string& out) {
        // KT3N cards report a power threshold in watts.
        if (zvtools::incasecompare(Text(entry, "cardType"), "KT3N", 4)) {
            // The raw text with W appended, e.g. 75 becomes 75 W; other cards format with type 12.
            out = raw + " W";
        } else {
            out = Formatted(d, 12, raw);
        }
        return true;
    };
    return RunFrame(doc, frame);
}

// ---------------------------------------------------------------------------
// Voltages and fans
// ---------------------------------------------------------------------------

int Kx9Print_getpwrvolt(PrintDoc doc)
{
    Frame frame{Chip::kKx9, OnJson::kFormatOnly, OnMissing::kErrorLog, nullptr, Layout(LayoutCmd::kGetPwrVolt)};
    frame.format = [](CSmiDataFormat& d, const Value&, const std::string& name, size_t, const std::string& raw,
                      std::string& out) {
        // Main, Aux, GFX_MC and GFX_SC use type 1, every other rail type 4.
        out = Formatted(d, NameIs(name, {"Main", "Aux", "GFX_MC", "GFX_SC"}) ? 1 : 4, raw);
        return true;
    };
    return RunFrame(doc, frame);
}

int Kx5Print_getpwrvolt(PrintDoc doc)
{
    Frame frame{Chip::kKx5, OnJson::kFormatOnly, OnMissing::kStdout, nullptr, Layout(LayoutCmd::kGetPwrVolt)};
    frame.format = [](CSmiDataFormat& d, const Value& entry, const std::string&, size_t position,
                      const std::string& raw, std::string& out) {
        // The first members by position use type 1: five on KR388 cards, three otherwise; e.g.
        // position 4 is type 1 on KR388 and type 4 elsewhere.
        const size_t volts = zvtools::icasecompare(Text(entry, "cardType"), "KR388") ? 5 : 3;
        out = Formatted(d, position < volts ? 1 : 4, raw);
        return true;
    };
    return RunFrame(doc, frame);
}

int Kx9Print_getpinvolt(PrintDoc doc)
{
    Frame frame{Chip::kKx9, OnJson::kPrintAndReturn, OnMissing::kStdout, nullptr, nullptr};
    frame.plain = [](const Value& entry) {
        // Each cell holds a label and a data key; the key's SET_ form holds the set value, so
        // VDDIO reads VDDIO/VDDAN_1V8 and SET_VDDIO/VDDAN_1V8.
        static const char* const cells[6][3][2] = {
            {{"VID:", "VID"}, {"GFX:", "GFX"}, {"SOC:", "SOC"}},
            {{"DP_0V75:", "DP_0V75"}, {"DDRPHY_0V5:", "DDRPHY_0V5"}, {"VDDQ_DDR_0V5_03:", "VDDQ_DDR_0V5_03"}},
            {{"DDRPHY_1V05:", "DDRPHY_1V05"}, {"VDDQ_DDR_0V5_47:", "VDDQ_DDR_0V5_47"}, {"PLL_0V75:", "PLL_0V75"}},
            {{"PLL_1V8:", "PLL_1V8"}, {"VDDIO:", "VDDIO/VDDAN_1V8"}, {"DDR:", "DDR/DDRPHY_1V8"}},
            {{"DP_1V8:", "DP_1V8"}, {"PCIE_1V8:", "PCIE_1V8"}, {"DDRPHY_0V75:", "DDRPHY_0V75"}},
            {{"DDR_0V9:", "DDR_0V9"}, {"DDR_1V05:", "DDR_1V05"}, {"PCIE_0V75:", "PCIE_0V75"}}};
        for (const auto& line : cells) {
            for (int c = 0; c < 3; ++c) {
                if (c > 0) Spaces(4);
                // Label left in 17, reading left in 9, a slash, then the set value right-aligned
                // in 9.
                Left(line[c][0], 17);
                Left(DataText(entry, line[c][1]), 9);
                std::cout << "/";
                Right(DataText(entry, (std::string("SET_") + line[c][1]).c_str()), 9);
            }
            std::cout << "\n";
        }
    };
    return RunFrame(doc, frame);
}

int Kx5Print_getpinvolt(PrintDoc doc)
{
    Frame frame{Chip::kKx5, OnJson::kPrintAndReturn, OnMissing::kNothing, nullptr, nullptr};
    frame.plain = [](const Value& entry) {
        // Every pin is printed on one line in document order, name and value left-aligned.
        ForEachMember(entry, [](size_t, const std::string& name, const std::string& value) {
            Left(name + ":", 5);
            Left(value, 8);
            Spaces(4);
        });
        std::cout << "\n";
    };
    return RunFrame(doc, frame);
}

int Kx9Print_getaicpinvolt(PrintDoc doc)
{
    Frame frame{Chip::kKx9, OnJson::kPrintAndReturn, OnMissing::kNothing, nullptr, nullptr};
    frame.plain = [](const Value& entry) {
        // Label left-aligned in its width, value right-aligned in 8, three spaces after each cell
        // but the last.
        auto cell = [&entry](const char* label, const char* name, int width, bool last) {
            Left(label, width);
            Right(DataText(entry, name), 8);
            if (!last) Spaces(3);
        };
        // KP3888 cards, matched on the first six characters, show one line of MC readings with
        // short labels; others add an SC line.
        if (zvtools::incasecompare(Text(entry, "cardType"), "KP3888", 6)) {
            cell("VID: ", "MC_VID", 5, false);
            cell("GFX: ", "MC_GFX", 5, false);
            cell("SOC: ", "MC_SOC", 5, true);
            std::cout << "\n";
            return;
        }
        cell("MC_VID: ", "MC_VID", 13, false);
        cell("MC_GFX: ", "MC_GFX", 13, false);
        cell("MC_SOC: ", "MC_SOC", 13, true);
        std::cout << "\n";
        cell("SC_VID: ", "SC_VID", 13, false);
        cell("SC_GFX: ", "SC_GFX", 13, false);
        cell("SC_SOC: ", "SC_SOC", 13, true);
        std::cout << "\n";
    };
    return RunFrame(doc, frame);
}

int Kx5Print_getaicpinvolt(PrintDoc doc)
{
    return RunFrame(
        doc, {Chip::kKx5, OnJson::kPrintAndReturn, OnMissing::kNothing, nullptr, Layout(LayoutCmd::kGetAicPinVolt)});
}

int Kx5Print_getfanmode(PrintDoc doc)
{
    Frame frame{Chip::kKx5, OnJson::kPrintAndReturn, OnMissing::kStdout, nullptr, nullptr};
    frame.plain = [](const Value& entry) {
        // One line per member: name right-aligned in 10, a colon, value right-aligned in 8.
        ForEachMember(entry, [](size_t, const std::string& name, const std::string& value) {
            Right(name, 10);
            std::cout << ":";
            Right(value, 8);
            std::cout << "\n";
        });
        std::cout << "\n";
    };
    return RunFrame(doc, frame);
}
