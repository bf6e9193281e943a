// Printers of the inventory commands (list, summary, getboardinfo,
// getversion, getmem) and of pcie, the ring buffers and the device monitor.
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <vector>

#include "smi_data_format.h"
#include "smi_print.h"
#include "smi_print_frame.h"
#include "zvtools_console.h"
#include "zvtools_utils.h"

using namespace smi_print;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Width only: the stream's current alignment.
void W(const std::string& text, int width) { std::cout << std::setw(width) << text; }
// Sets std::left, which stays on std::cout after the call, so a later W pads the same way until R
// switches it back.
void L(const std::string& text, int width) { std::cout << std::left << std::setw(width) << text; }
// Sets std::right, which likewise persists for any following W; only the width resets after each
// inserted text.
void R(const std::string& text, int width) { std::cout << std::right << std::setw(width) << text; }
// Writes n copies of c with no line break; Blanks uses it for runs of spaces that move output to
// the next column.
void Rule(int n, char c) { std::cout << std::string(static_cast<size_t>(n), c); }
void Blanks(int n) { Rule(n, ' '); }

// The entry's "data" object, or null.
const Value* DataObject(const Value& entry)
{
    // FindMember may only be called on an object, so any other entry ends here with null.
    if (!entry.IsObject()) return nullptr;
    const auto it = entry.FindMember("data");
    return it == entry.MemberEnd() ? nullptr : &it->value;
}

// One member of an entry's data object, captured in document order by Members.
struct Member {
    std::string name;
    // Points into the document, so it stays usable only while the document is not changed.
    const Value* value;
    // A copy of the value when it is a string, otherwise empty, so numbers and nested objects
    // print as blanks.
    std::string text;
};

// Yields nothing when the entry has no data member or its data is not an object, so the callers'
// loops print no rows.
std::vector<Member> Members(const Value& entry)
{
    std::vector<Member> out;
    const Value* d = DataObject(entry);
    if (d == nullptr || !d->IsObject()) return out;
    for (auto m = d->MemberBegin(); m != d->MemberEnd(); ++m) {
        // Name and text are copied with their stored lengths, so texts holding embedded nulls keep
        // their full length.
        out.push_back({std::string(m->name.GetString(), m->name.GetStringLength()), &m->value,
                       m->value.IsString() ? std::string(m->value.GetString(), m->value.GetStringLength()) : ""});
    }
    return out;
}

// True as soon as a data member exists, whatever its type.
bool HasData(const Value& entry) { return entry.IsObject() && entry.HasMember("data"); }
// Requires data to be an object holding name; the summary printers use it with PID to tell process
// entries from device entries.
bool HasMemberOfData(const Value& entry, const char* name)
{
    const Value* d = DataObject(entry);
    return d != nullptr && d->IsObject() && d->HasMember(name);
}

// Common start: attach the entries; in JSON mode print the document and stop.
// Returns the entry array in plain mode, null when printing is over.
Value* Start(CSmiDataFormat& doc, bool& done)
{
    // AttachData runs before the mode check, so the JSON print and the plain printers work on the
    // same attached entries.
    doc.AttachData();
    done = false;
    // In JSON mode the whole document is printed and done tells the caller to stop before any
    // plain output.
    if (JsonMode()) {
        PrintJson(doc.jsonDoc);
        done = true;
        return nullptr;
    }
    // A missing data member returns null with done still false, so callers can still print their
    // own message or header.
    if (!doc.jsonDoc.HasMember("data")) return nullptr;
    Value& entries = (*doc.jsonDoc.GetValue())["data"];
    // A data member of any other type is replaced in place by an empty array, so the callers' Size
    // loops see zero entries.
    if (!entries.IsArray()) entries.SetArray();
    return &entries;
}

// Shorthand for DataText with a std::string name, used for every cell below.
std::string D(const Value& entry, const std::string& name) { return DataText(entry, name.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------
// list
// ---------------------------------------------------------------------------

int Kx9Print_list(PrintDoc doc)
{
    bool done = false;
    Value* entries = Start(*doc, done);
    if (done) return 0;
    // First header line; each title is right-aligned in the width of its column.
    R("AIC", 5);
    R("Name", 12);
    R("DevId", 7);
    R("VF/PF", 8);
    R("PCIE_Bus_Id", 16);
    R("pkgid:devfn:pfn:vfn", 23);
    R("AI_Node", 9);
    R("Video_Node", 17);
    R("Render_Node", 16);
    std::cout << "\n";
    // Second header line: SN under Name, then 69 blank columns up to the node columns, matching
    // the data rows below.
    R(" ", 5);
    R("SN", 12);
    R(" ", 69);
    R("Gfx_Card_Node", 13);
    R("Nulldisp_Node", 16);
    std::cout << "\n";
    // The header is printed even when there are no entries.
    if (entries == nullptr) return 0;
    const rapidjson::SizeType n = entries->Size();
    // Starts as N/A, so the first entry normally opens a group; first is true anyway, so an entry
    // whose AIC is N/A still gets the group layout, only without the opening rule.
    std::string previousAic = "N/A";
    std::string group;
    bool first = true;
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        const Value& e = (*entries)[i];
        // Entries without a data member print nothing and leave first unchanged.
        if (!HasData(e)) continue;
        const std::string role = D(e, "PFVF");
        const std::string aic = D(e, "AIC");
        // A new AIC, compared without case, draws a full '=' rule and makes this entry the group's
        // first row; a repeat draws a dashed rule indented 19 columns, under the device columns.
        if (!zvtools::icasecompare(aic, previousAic)) {
            Rule(115, '=');
            std::cout << std::endl;
            previousAic = aic;
            first = true;
        } else {
            W(" ", 19);
            Rule(96, '-');
            std::cout << std::endl;
        }
        // Only the first two characters are compared for PF, so a role such as PF0 counts; VF must
        // match as a whole.
        const bool pf = zvtools::incasecompare(role, "PF", 2);
        const bool vf = zvtools::icasecompare(role, "VF");
        // Any other role keeps N/A in the ids column.
        std::string ids = "N/A";
        // For example Package ID 0, Devfn 8 and Pfn 1 give 0:8:1:, which becomes 0:8:1:- for a PF
        // or 0:8:1:3 for a VF with Vfn 3.
        const std::string base = D(e, "Package ID") + ":" + D(e, "Devfn") + ":" + D(e, "Pfn") + ":";
        if (pf)
            ids = base + "-";
        else if (vf)
            ids = base + D(e, "Vfn");
        // Prints from the bus id to the render node; with idsWidth 21 it adds two blanks, so the
        // ids column takes 23 columns in both forms and the node columns line up.
        auto tail = [&e, &ids](int idsWidth) {
            L(D(e, "PCIE Bus ID"), 16);
            L(ids, idsWidth);
            if (idsWidth == 21) Blanks(2);
            L(D(e, "zvccName"), 11);
            L(D(e, "videoName"), 16);
            L(D(e, "gfx_render_id"), 16);
            std::cout << "\n";
        };
        // An entry with any other role prints no first line, only the SN and node line below.
        if (pf || vf) {
            // Group row: 5, 12 and 7 columns, three spaces and the role in 9 put the bus id at
            // column 36.
            if (first) {
                group = D(e, "AIC");
                R(group, 5);
                R(D(e, "Name"), 12);
                R(D(e, "dev_id"), 7);
                std::cout << "   ";
                L(role, 9);
                tail(23);
            } else if (pf) {
                Blanks(5);
                Blanks(18);
                L(D(e, "dev_id"), 4);
                L(role, 7);
                Blanks(2);
                tail(21);
            } else {
                // VF rows right-align the role in 5 and add 4 blanks: 5+18+4+5+4 gives the same 36
                // columns.
                Blanks(5);
                Blanks(18);
                L(D(e, "dev_id"), 4);
                R(role, 5);
                Blanks(4);
                tail(21);
            }
        }
        // Second line: the group row shows SN right-aligned in 17 plus 69 blanks, other rows 86
        // blanks, so the node columns start at column 86 either way.
        if (first) {
            R(D(e, "SN"), 17);
            Blanks(69);
        } else {
            Blanks(86);
        }
        L(D(e, "gfx_primary_id"), 16);
        L(D(e, "nulldisp_primary_id"), 16);
        std::cout << std::endl;
        // The closing '=' rule is drawn only while the array's last element is handled; a last
        // element without data skips it.
        if (i + 1 == n) {
            Rule(115, '=');
            std::cout << std::endl;
        }
        // Cleared after each printed entry, so the rest of the group takes the continuation
        // layouts.
        first = false;
    }
    return 0;
}

int Kx5Print_list(PrintDoc doc)
{
    bool done = false;
    Value* entries = Start(*doc, done);
    // Unlike the kx9 list, nothing at all is printed when there are no entries.
    if (done || entries == nullptr) return 0;
    // Each row is tagged by its first cell and the whole table is printed in one call at the end;
    // the header ends with an '=' line.
    Rows rows = {{"line", "-"},
                 {"head", "AIC", "Name", "Pkg_Id", "VF/PF", "Pkg_SN", "AI Node", "Unit Index"},
                 {"head", "", "MB_SN", "Die_Id", "Role", "PCIE Bus Id", "Video Node", ""},
                 {"line", "="}};
    // Empty at the start, so no extra '=' line is added before the first group.
    std::string previousAic;
    for (rapidjson::SizeType i = 0; i < entries->Size(); ++i) {
        const Value& e = (*entries)[i];
        if (!HasData(e)) continue;
        const std::string aic = D(e, "AIC");
        // A change of AIC after the first group closes the previous group with an '=' line.
        if (!previousAic.empty() && !zvtools::icasecompare(previousAic, aic)) rows.push_back({"line", "="});
        // Same AIC as the previous entry: an underline row and two data rows with blank AIC and
        // name columns. An entry whose AIC is empty matches the initial empty text and takes this
        // layout too.
        if (zvtools::icasecompare(previousAic, aic)) {
            rows.push_back({"underline", "-", "2"});
            rows.push_back({"data", "", "", D(e, "Pkg_Id"), D(e, "PFVF"), D(e, "Pkg_SN"), D(e, "Zvcc Name"),
                            D(e, "Global Die Unit Index")});
            rows.push_back({"data", "", "", D(e, "Die ID"), D(e, "Role"), D(e, "PCIE Bus ID"), D(e, "Video Name"), ""});
        } else {
            // New group: its rows carry the AIC and name, with the Universally Unique ID under the
            // name.
            previousAic = aic;
            rows.push_back({"data", aic, D(e, "Name"), D(e, "Pkg_Id"), D(e, "PFVF"), D(e, "Pkg_SN"), D(e, "Zvcc Name"),
                            D(e, "Global Die Unit Index")});
            rows.push_back({"data", "", D(e, "Universally Unique ID"), D(e, "Die ID"), D(e, "Role"),
                            D(e, "PCIE Bus ID"), D(e, "Video Name"), ""});
        }
    }
    // Closing line; nothing of this table reaches the output before this call.
    rows.push_back({"line", "-"});
    zvtools::zvtools_print_table_as_readable(rows);
    return 0;
}

// ---------------------------------------------------------------------------
// summary
// ---------------------------------------------------------------------------

namespace {
// Carries its own line break, so the process header line ends with it; W pads it to 52 under
// cout's current alignment.
const char* const kMemoryUsageTitle = "                                Memory Usage\n";
}

int Kx9Print_summary(PrintDoc doc)
{
    bool done = false;
    Value* entries = Start(*doc, done);
    if (done) return 0;
    // A document without data gets a short message instead of the tables.
    if (entries == nullptr) {
        std::cout << "no data member." << std::endl;
        return 0;
    }
    // Two header lines over a 113-column table; the '|' splits the device columns from the
    // readings.
    Rule(113, '-');
    std::cout << "\n";
    W("AIC", 3);
    W("Name", 14);
    W("Pck_Id", 8);
    W("DevId", 8);
    W("PF/VF", 8);
    W("Bus-Id", 15);
    std::cout << "|";
    W("Pw:Usa/Cap", 10);
    W("T-Inlet", 9);
    W("ECC", 6);
    std::cout << " ";
    W("DPM", 8);
    W("Auto_Idle", 14);
    W("SRIOV", 7);
    std::cout << "\n";
    W(" ", 75);
    W("T-Max", 9);
    std::cout << " |";
    W("V-Soc", 7);
    W("V-Vid", 8);
    W(" ", 3);
    W("V-Gfx", 8);
    std::cout << "\n";

    const rapidjson::SizeType n = entries->Size();
    // Bus tracking starts at N/A, and devices counts the device rows printed in this first pass.
    std::string previousBus = "N/A";
    rapidjson::SizeType devices = 0;
    // newCard marks that the next device row is the first of its card and needs the package line.
    bool newCard = true;
    bool first = true;
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        const Value& e = (*entries)[i];
        // Process entries, whose data holds PID, are left for the second pass.
        if (HasMemberOfData(e, "PID")) continue;
        // The cap is a fixed 70 W in the text, e.g. a total of 35 shows as 35/70 W.
        const std::string power = D(e, "Pwr_TOTAL") + "/70 W";
        // MC voltages by default; the package line swaps in the SC readings for package 1.
        std::string vSoc = D(e, "Vol_MC_SOC"), vVid = D(e, "Vol_MC_VID"), vGfx = D(e, "Vol_MC_GFX");
        // The card banner is drawn for the first device entry and whenever busNum changes,
        // compared without case.
        bool cardLines = first;
        if (!zvtools::icasecompare(D(e, "busNum"), previousBus)) {
            previousBus = D(e, "busNum");
            newCard = true;
            cardLines = true;
        }
        if (cardLines) {
            Rule(113, '=');
            std::cout << "\n";
            R(D(e, "aic_id"), 3);
            R(D(e, "cardType"), 14);
            R(" ", 39);
            std::cout << "|";
            R(power, 10);
            R(D(e, "INLET"), 8);
            R(D(e, "ECC"), 6);
            R(D(e, "DPM"), 9);
            R(D(e, "Auto_Idle"), 8);
            R(" ", 3);
            R(D(e, "SRIOV"), 8);
            std::cout << "\n";
            Rule(113, '-');
            std::cout << "\n";
        }
        // Package line with pack_id, maximum temperature and voltages, printed once per card right
        // after its banner.
        if (newCard) {
            if (D(e, "pack_id") == "1") {
                vSoc = D(e, "Vol_SC_SOC");
                vVid = D(e, "Vol_SC_VID");
                vGfx = D(e, "Vol_SC_GFX");
            }
            R(" ", 17);
            R(D(e, "pack_id"), 8);
            R(" ", 31);
            std::cout << "|";
            R(" ", 19);
            R(D(e, "max_temp"), 9);
            std::cout << "|";
            R(vSoc, 8);
            R(vVid, 8);
            R(" ", 3);
            R(vGfx, 8);
            std::cout << "\n";
            Rule(113, '-');
            std::cout << "\n";
        }
        // One row per device entry: dev id, PF/VF and bus id.
        W(" ", 28);
        L(D(e, "dev_id"), 8);
        L(D(e, "vfPf"), 5);
        R(D(e, "devBusId"), 15);
        std::cout << "|" << std::endl;
        // Counts every device entry, whether or not a banner was drawn for it.
        ++devices;
        newCard = false;
        first = false;
    }
    // Process table header; kMemoryUsageTitle ends the title line itself.
    Rule(113, '=');
    std::cout << "\n"
              << "Process Info:\n"
              << "DevId ";
    W("PID", 6);
    W("Process Name", 18);
    W(kMemoryUsageTitle, 52);
    Rule(113, '=');
    std::cout << "\n";
    // Starts at N/A, so consecutive entries with the same PID, compared without case, are printed
    // once; a PID that reappears after another one prints again.
    std::string previousPid = "N/A";
    bool printed = false;
    // Starts at the device count, so it covers all process entries only when every device entry
    // comes before them in the array.
    for (rapidjson::SizeType i = devices; i < n; ++i) {
        const Value& e = (*entries)[i];
        const std::string pid = D(e, "PID");
        if (zvtools::icasecompare(pid, previousPid)) continue;
        previousPid = pid;
        // The PID is remembered before this check, so an entry without PID still resets the repeat
        // test.
        if (!HasMemberOfData(e, "PID")) continue;
        W(D(e, "aic_id"), 5);
        W(pid, 9);
        W(D(e, "Proces Name"), 16);
        W(D(e, "Memory Usage"), 51);
        std::cout << std::endl;
        printed = true;
    }
    // The message replaces the table body when no process row was printed.
    if (!printed) std::cout << "No process is running\n";
    return 0;
}

int Kx5Print_summary(PrintDoc doc)
{
    bool done = false;
    Value* entries = Start(*doc, done);
    if (done) return 0;
    if (entries == nullptr) {
        std::cout << "no data member." << std::endl;
        return 0;
    }
    CSmiDataFormat& format = *doc;
    // Wraps FormatDataString with an output that starts empty, unlike Formatted, which starts from
    // N/A.
    auto converted = [&format](unsigned type, const std::string& raw) {
        std::string out;
        format.FormatDataString(type, out, raw);
        return out;
    };
    Rows rows = {
        {"line", "-"},
        {"head", "AIC", "Name", "MB_SN", "Pkg", "Pkg_SN", "Pkg_Pwr/Cap", "Subsys", "Auto_Idle", "ECC", "DPM", "SRIOV"},
        {"head", "Fan", "Power", "Mode", "Die", "Bus_Id", "Pkg_Volt", "T_Outlet", "T-Max", "V-Soc", "V-Vid", "V-Dlc"}};
    // -1 makes the first device entry open a new group.
    int lastDevice = -1;
    bool processHeader = false;
    for (rapidjson::SizeType i = 0; i < entries->Size(); ++i) {
        const Value& e = (*entries)[i];
        const std::string pkgText = D(e, "Pkg_Id");
        // std::stoi throws std::invalid_argument when Pkg_Id is not numeric; nothing in this
        // function catches it.
        const int pkg = std::stoi(pkgText);
        // Die voltages use value type 4, as does pkgVolt for cards other than KR388.
        const std::string vSoc = converted(4, D(e, "Soc"));
        const std::string vDlc = converted(4, D(e, "Dlc"));
        const std::string vVid = converted(4, D(e, "Vid"));
        std::string subsys = "N/A", pkgVolt = "N/A", power = "N/A", pkgPwrCap, outlet = D(e, "Outlet");
        std::string subsysKey;
        // KR388 cards pick the package voltage and power by Pkg_Id: 0 Vid, 1 Dlc_Soc, 2 Total, and
        // 3 or more V_KRN followed by the id, e.g. V_KRN4 for 4, with power from P_KRN3. A
        // negative id keeps N/A and an empty power cap.
        if (zvtools::icasecompare(D(e, "cardType"), "KR388")) {
            if (pkg == 0) {
                pkgVolt = D(e, "V_Vid");
                pkgPwrCap = D(e, "P_Vid") + "/70 W";
            } else if (pkg == 1) {
                pkgVolt = D(e, "V_Dlc_Soc");
                pkgPwrCap = D(e, "P_Dlc_Soc") + "/70 W";
            } else if (pkg == 2) {
                pkgVolt = D(e, "V_Total");
                pkgPwrCap = D(e, "P_Total") + "/70 W";
            } else if (pkg >= 3) {
                pkgVolt = D(e, "V_KRN" + pkgText);
                pkgPwrCap = D(e, "P_KRN3") + "/70 w";
            }
            // The subsystem key follows the die's parity: die 0 or 2 reads die0bboxtype, die 1 or
            // 3 die1bboxtype; std::stoi throws on a non-numeric die_id.
            subsysKey = std::stoi(D(e, "die_id")) % 2 == 0 ? "die0bboxtype" : "die1bboxtype";
            power = D(e, "P_Aic_Total");
        } else {
            // Other cards format V_Vid, show no outlet temperature and read the key of the die
            // itself, e.g. die2bboxtype for die 2.
            pkgVolt = converted(4, D(e, "V_Vid"));
            outlet = "-";
            subsysKey = "die" + D(e, "die_id") + "bboxtype";
            pkgPwrCap = D(e, "P_Total") + "/70 W";
            power = D(e, "P_Total");
        }
        subsys = D(e, subsysKey);
        // T-Max is formatted with value type 6.
        const std::string tMax = converted(6, D(e, "T-Max"));
        // Entries without PID are device rows; they only add rows to the table and skip the
        // process output.
        if (!HasMemberOfData(e, "PID")) {
            const int dev = std::stoi(D(e, "dev_id"));
            // A repeat of the previous dev id, only when consecutive, adds an underline and two
            // continuation rows with the first three columns blank.
            if (dev == lastDevice) {
                rows.push_back({"underline", "-", "3"});
                rows.push_back({"data", "", "", "", pkgText, D(e, "Pkg_SN"), pkgPwrCap, subsys, D(e, "Auto_Idle"),
                                D(e, "ECC"), D(e, "DPM"), D(e, "SRIOV")});
                rows.push_back(
                    {"data", "", "", "", D(e, "die_id"), D(e, "devBusId"), pkgVolt, outlet, tMax, vSoc, vVid, vDlc});
            } else {
                // A new device starts with an '=' line and shows dev id, card type and MB_SN, with
                // fan, power and bbox mode on its second row.
                rows.push_back({"line", "="});
                rows.push_back({"data", D(e, "dev_id"), D(e, "cardType"), D(e, "MB_SN"), pkgText, D(e, "Pkg_SN"),
                                pkgPwrCap, subsys, D(e, "Auto_Idle"), D(e, "ECC"), D(e, "DPM"), D(e, "SRIOV")});
                rows.push_back({"data", D(e, "Fan"), power, D(e, "bboxMode"), D(e, "die_id"), D(e, "devBusId"), pkgVolt,
                                outlet, tMax, vSoc, vVid, vDlc});
                lastDevice = dev;
            }
            continue;
        }
        // The first process entry prints the device table built so far, then the process header;
        // this is the only place the device table is printed.
        if (!processHeader) {
            rows.push_back({"line", "-"});
            zvtools::zvtools_print_table_as_readable(rows);
            std::cout << "\n";
            Rule(119, '-');
            std::cout << "\n"
                      << "Process Info:\n"
                      << "AIC/DIE " << std::setfill(' ');
            R("PID", 6);
            R("Process Name", 18);
            R(kMemoryUsageTitle, 52);
            std::cout << "+";
            Rule(117, '=');
            std::cout << "+\n";
            processHeader = true;
        }
        // Each process row is framed by '|' and padded to the 119 columns of the borders:
        // 1+5+9+20+53+30+1.
        std::cout << "|";
        R(D(e, "AIC/DIE"), 5);
        R(D(e, "PID"), 9);
        R(D(e, "Proces Name"), 20);
        R(D(e, "Memory Usage"), 53);
        R(" ", 30);
        std::cout << "|" << std::endl;
    }
    // The bottom border is printed whether or not any process row was.
    std::cout << "+";
    Rule(117, '-');
    std::cout << "+\n";
    return 0;
}

// ---------------------------------------------------------------------------
// getboardinfo, getversion, getmem
// ---------------------------------------------------------------------------

namespace {

// Runs `block` per entry after the common start; "Member 'data' not found."
// when the document has no entries.
template <typename Block>
int PerEntry(CSmiDataFormat& doc, Block block)
{
    // The block gets each entry with its index; entries that are not objects still reach it.
    bool done = false;
    Value* entries = Start(doc, done);
    if (done) return 0;
    if (entries == nullptr) {
        std::cout << "Member 'data' not found." << std::endl;
        return 0;
    }
    for (rapidjson::SizeType i = 0; i < entries->Size(); ++i) block((*entries)[i], i);
    return 0;
}

}  // namespace

int Kx9Print_getboardinfo(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    // JSON output of board information is the command's one document per pass.
    d.AttachData();
    if (JsonMode()) return 0;
    // PerEntry's Start attaches the data again before the per-entry loop.
    return PerEntry(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx9, e);
        // c starts at -1: the first member is shown as a heading row marked # with a dashed rule
        // under it, and the rest are numbered from 0, e.g. members title, a, b print as #, 0, 1.
        int c = -1;
        for (const Member& m : Members(e)) {
            R(c == -1 ? std::string("#") : std::to_string(c), 3);
            R(m.name, 25);
            R(m.text, 25);
            std::cout << std::endl;
            if (c == -1) {
                Rule(69, '-');
                std::cout << std::endl;
            }
            ++c;
        }
        // Each entry ends with an '=' rule and a blank line.
        Rule(69, '=');
        std::cout << std::endl << "\n";
    });
}

int Kx5Print_getboardinfo(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    // JSON output of board information is the command's one document per pass.
    d.AttachData();
    if (JsonMode()) return 0;
    return PerEntry(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx5, e);
        // The heading is printed here, so member 0 of data is not listed below.
        std::cout << "  #";
        R("Field Name", 25);
        R("Value", 25);
        std::cout << std::endl;
        const auto members = Members(e);
        // next keeps the last listed index, which numbers the bbox row: with 5 members rows 0 to 3
        // print and the bbox row gets 4; with 8 or more it gets 7; with fewer than 2 it gets 0.
        size_t next = 0;
        // At most members 1 to 7 are listed, numbered 0 to 6.
        for (size_t k = 1; k < members.size() && k <= 7; ++k) {
            R(std::to_string(k - 1), 3);
            R(members[k].name, 25);
            R(members[k].text, 25);
            std::cout << std::endl;
            next = k;
        }
        // The bbox row appears only when bboxMode is 0; its key uses the entry's top-level dieId,
        // e.g. dieId 1 gives Die1Bbox, and is read from data.
        if (zvtools::icasecompare(D(e, "bboxMode"), "0")) {
            const std::string key = "Die" + Text(e, "dieId") + "Bbox";
            R(std::to_string(next), 3);
            R(key, 25);
            R(D(e, key), 25);
            std::cout << std::endl;
        }
        Rule(69, '=');
        std::cout << std::endl << "\n";
    });
}

int Kx9Print_getversion(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntry(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx9, e);
        // Only the member texts are printed, one per line, without their names; a non-string
        // member gives an empty line.
        for (const Member& m : Members(e)) std::cout << m.text << std::endl;
    });
}

int Kx5Print_getversion(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntry(d, [&d](const Value& e, rapidjson::SizeType) {
        // dieId is read from the entry itself, not from data.
        const std::string die = Text(e, "dieId");
        const std::string dieKey = "Die" + die;
        const std::string backupKey = dieKey + " Bk";
        // Any die other than 0 prints only its main and backup version lines, e.g. Die1 and Die1
        // Bk for die 1, and no header.
        if (!zvtools::icasecompare(die, "0")) {
            std::cout << " - Die" << die << " - " << D(e, dieKey) << std::endl;
            std::cout << " - Die" << die << " - " << D(e, backupKey) << std::endl;
            return;
        }
        PrintHeader(d, Chip::kKx5, e);
        const std::string dev = Text(e, "devId");
        for (const Member& m : Members(e)) {
            // A text of N/A is replaced by the member name, which only the two library version
            // rows print.
            const std::string shown = m.text == "N/A" ? m.name : m.text;
            if (zvtools::icasecompare(m.name, "VideoVersion")) {
                std::cout << "Extern dynamic lib version:" << std::endl << " - " << shown << std::endl;
            } else if (zvtools::icasecompare(m.name, "RuntimeVersion")) {
                std::cout << " - " << shown << std::endl;
            } else if (zvtools::icasecompare(m.name, "Fwversion")) {
                // The firmware row opens the device's version list with the entry's devId.
                std::cout << "Device " << dev << " version list" << std::endl << " - " << m.text << std::endl;
            } else if (zvtools::icasecompare(m.name, dieKey) || zvtools::icasecompare(m.name, backupKey)) {
                std::cout << " - Die" << die << " - " << m.text << std::endl;
            } else {
                std::cout << " - " << m.text << std::endl;
            }
        }
    });
}

int Kx9Print_getmem(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntry(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx9, e);
        std::cout << "Physical memory: " << D(e, "Physical memory") << "\n\n"
                  << "Detail:\n";
        Rule(73, '=');
        std::cout << "\n";
        // Columns of 15, 25, 20 and 10 characters, left-aligned within the 73-column rules.
        auto line = [](const std::string& a, const std::string& b, const std::string& c, const std::string& p) {
            L(a, 15);
            L(b, 25);
            L(c, 20);
            L(p, 10);
            std::cout << std::endl;
        };
        line("Zone", "Allocated Memory", "Free Memory", "Using Percent");
        Rule(73, '-');
        std::cout << "\n";
        // The Share row reads the general totals; the Gfx and Gfx Display rows read their own
        // keys.
        line("Share", D(e, "Total memory"), D(e, "Free memory"), D(e, "Using percent"));
        line("Gfx", D(e, "GFX_total_memory"), D(e, "Gfx free memory"), D(e, "Gfx using percent"));
        line("Gfx Display", D(e, "Dis total memory"), D(e, "Dis free memory"), D(e, "Dis using percent"));
        Rule(73, '=');
        std::cout << "\n";
    });
}

int Kx5Print_getmem(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntry(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx5, e);
        std::cout << "Physical memory: " << D(e, "Physical");
        // W keeps cout's current alignment, so where these titles are padded depends on the last
        // alignment set.
        W("Total memory: ", 16);
        std::cout << D(e, "Total");
        W(" Free memory: ", 15);
        std::cout << D(e, "Free");
        // The line break is padded to 17, so 16 spaces land before it or at the start of the next
        // line depending on that alignment.
        W("\n", 17);
        std::cout << "Using percent:   " << D(e, "Using percent") << "\n";
    });
}

// ---------------------------------------------------------------------------
// pcie, ring buffers, device monitor
// ---------------------------------------------------------------------------

namespace {

// Per entry in plain mode; nothing at all without entries.
template <typename Block>
int PerEntryQuiet(CSmiDataFormat& doc, Block block)
{
    bool done = false;
    Value* entries = Start(doc, done);
    // JSON mode and a document without entries both return silently, unlike PerEntry.
    if (done || entries == nullptr) return 0;
    for (rapidjson::SizeType i = 0; i < entries->Size(); ++i) block((*entries)[i], i);
    return 0;
}

// "barstatus": each register value as hexadecimal.
void BarStatus(const std::vector<Member>& members)
{
    // cout is flushed before printf and stdout after it, so the two kinds of output keep their
    // order.
    std::cout << std::flush;
    for (const Member& m : members) {
        if (zvtools::icasecompare(m.name, "param")) continue;
        // Each text is parsed as a decimal number and printed in hex, e.g. 4096 as 0x1000;
        // std::stoul throws on a text that is not numeric.
        std::printf("%s     0x%llx\n", m.name.c_str(), static_cast<unsigned long long>(std::stoul(m.text)));
    }
    std::fflush(stdout);
}

// One row per member of data, each member being an object with Rd, Wr, Elem Count and Elem Size
// texts.
void RingBuffers(const Value& entry, int nameWidth, bool skipInternal)
{
    for (const Member& m : Members(entry)) {
        // With skipInternal, the buffers ai_pipe_buf___ and tools_buf_____ are not listed.
        if (skipInternal &&
            (zvtools::icasecompare(m.name, "ai_pipe_buf___") || zvtools::icasecompare(m.name, "tools_buf_____")))
            continue;
        const Value& ring = *m.value;
        R(m.name, nameWidth);
        std::cout << ":";
        R(Text(ring, "Rd"), 6);
        R(Text(ring, "Wr"), 6);
        R(Text(ring, "Elem Count"), 13);
        R(Text(ring, "Elem Size"), 12);
        // The same texts are parsed again as numbers for the utilization; std::stoul throws when
        // one is empty or not numeric.
        const unsigned rd = static_cast<unsigned>(std::stoul(Text(ring, "Rd")));
        const unsigned wr = static_cast<unsigned>(std::stoul(Text(ring, "Wr")));
        const unsigned count = static_cast<unsigned>(std::stoul(Text(ring, "Elem Count")));
        // The ratio is shown as a percentage with two decimals; fixed and the precision stay set
        // on cout afterwards.
        std::cout << std::setw(14) << std::fixed << std::setprecision(2)
                  << zvtools::CalculateRingBufUtilization(rd, wr, count) * 100 << "%\n";
    }
}

}  // namespace

int Kx9Print_pcie(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntryQuiet(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx9, e);
        const auto members = Members(e);
        // With param barstatus every register is printed in hex; otherwise each member prints as
        // name and value, still skipping param.
        if (zvtools::icasecompare(D(e, "param"), "barstatus")) {
            BarStatus(members);
            return;
        }
        for (const Member& m : members) {
            if (zvtools::icasecompare(m.name, "param")) continue;
            W(m.name, 10);
            W(m.text, 15);
            std::cout << std::endl;
        }
    });
}

int Kx5Print_pcie(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntryQuiet(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx5, e);
        const auto members = Members(e);
        const std::string param = D(e, "param");
        if (zvtools::icasecompare(param, "barstatus")) {
            BarStatus(members);
            return;
        }
        // For fwver only the values are printed, without their names.
        const bool fwver = zvtools::icasecompare(param, "fwver");
        for (const Member& m : members) {
            if (zvtools::icasecompare(m.name, "param")) continue;
            if (!fwver) L(m.name, 34);
            L(m.text, 15);
            std::cout << std::endl;
        }
    });
}

int Kx9Print_getringbufutili(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntryQuiet(d, [&d](const Value& e, rapidjson::SizeType) {
        PrintHeader(d, Chip::kKx9, e);
        R(" Ring buf", 16);
        R("Rd", 7);
        R("Wr", 6);
        R("Elem Count", 13);
        R("Elem Size", 12);
        R("Ring buf util", 15);
        std::cout << std::endl;
        // The kx9 listing hides the two internal buffers and ends each entry with a blank line.
        RingBuffers(e, 16, true);
        std::cout << "\n";
    });
}

int Kx5Print_getringbufutili(PrintDoc doc)
{
    CSmiDataFormat& d = *doc;
    return PerEntryQuiet(d, [](const Value& e, rapidjson::SizeType position) {
        // This printer numbers its headers by the entry's position.
        Kx5PrintEntryHeader(position, Text(e, "devId").c_str(), Text(e, "dieId").c_str(), Text(e, "dieIndex").c_str());
        R(" Ring buf", 14);
        R("Rd", 9);
        R("Wr", 6);
        R("Elem Count", 13);
        R("Elem Size", 12);
        R("Ring buf util", 15);
        std::cout << std::endl;
        // The kx5 listing shows every buffer, including the internal ones.
        RingBuffers(e, 16, false);
    });
}

int Kx9Print_dmon(PrintDoc doc)
{
    bool done = false;
    Value* entries = Start(*doc, done);
    if (done || entries == nullptr) return 0;
    std::cout << "Device Monitor of AIC" << std::endl
              << "aic   pwr(W)  |  die   temp(C)   oclk(MHz)   dclk(MHz)   eclk(MHz)    %mem     %ai    %dec    %enc"
              << std::endl;
    // A 14-column rule, a '*' under the '|' of the header, then an 83-column rule.
    Rule(14, '-');
    std::cout << '*';
    Rule(83, '-');
    // fixed and the two-digit precision stay set on cout for later output; the cells below are
    // texts.
    std::cout << std::endl << std::fixed << std::setprecision(2);
    for (rapidjson::SizeType i = 0; i < entries->Size(); ++i) {
        const Value& e = (*entries)[i];
        // Card number and power show only on die 0's row, so a card's other dies appear as
        // indented rows beneath it.
        const bool firstDie = zvtools::icasecompare(D(e, "die"), "0");
        R(firstDie ? D(e, "aic") : " ", 3);
        // Power is read from the key pwd.
        R(firstDie ? D(e, "pwd") : " ", 9);
        std::cout << "  |  ";
        R(D(e, "die"), 3);
        R(D(e, "temp"), 10);
        R(D(e, "OCLK"), 12);
        R(D(e, "DCLK"), 12);
        R(D(e, "ECLK"), 12);
        R(D(e, "ai"), 8);
        R(D(e, "dec"), 8);
        R(D(e, "enc"), 8);
        std::cout << std::endl;
    }
    return 0;
}
