/*
 * Exercises the CZvtoolsJson handle through gtest: building documents with operator[] and scalar
 * assignment, typed reads with defaults, adding, moving and removing members, sharing and copying
 * between handles, parsing text, and reading and writing files. Most handles are made from text
 * through Parsed. Results are checked against the compact text from ToString, or from DocText,
 * which serialises the root document rather than the handle's own value. Each file test gets a
 * fresh scratch directory through JsonFileTest. Many cases are tables walked in a loop, with the
 * input text or path streamed into each failure message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "zvtools_json.h"
#include "zv_scratch.h"

using zvtools::CZvtoolsJson;

namespace {

// The whole document of a handle, as a caller serialising it with RapidJSON's
// own writer would see it.
std::string DocText(const CZvtoolsJson& h)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // GetDocument gives the root, so for a handle that points into a document this shows the whole
    // tree rather than the handle's value; NameHandlesAndDocumentRoot relies on that difference.
    h.GetDocument()->Accept(writer);
    return buffer.GetString();
}

CZvtoolsJson Parsed(const char* text)
{
    CZvtoolsJson h;
    // A failed parse is only a non-fatal failure naming the text, and the handle is still
    // returned, so the calling test goes on and reports its own mismatches.
    EXPECT_TRUE(h.Parse(text)) << text;
    return h;
}

// Fixture giving each file test its own scratch directory; Path joins a file name onto it and
// returns the result as a string.
class JsonFileTest : public testing::Test {
protected:
    std::string Path(const char* name) const { return m_dir / name; }
    zvtest::ScratchDir m_dir{"zvjson-"};
};

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps the bytes exactly as written, so comparisons see the precise file content
    // without any newline translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Files read from outside: whatever stands at the path, the read ends at
// once with its reason; only a regular file within the bound is parsed.
TEST_F(JsonFileTest, FilesThatAreNoDocumentAreRefusedAtOnce)
{
    // The bound passed to ParseFile below; bound.json is built to be exactly this many bytes, and
    // over.json is one byte more.
    constexpr std::size_t kBound = 64;
    const std::string fifo = Path("fifo.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(Path("folder.json").c_str(), 0700), 0);
    // A '[' followed by 62 spaces and a ']' makes 64 bytes of valid JSON, exactly kBound;
    // over.json appends one space, giving 65.
    const std::string atBound = "[" + std::string(kBound - 2, ' ') + "]";
    std::ofstream(Path("bound.json")) << atBound;
    std::ofstream(Path("over.json")) << atBound << " ";
    // Opens and closes at once, leaving a zero-byte file.
    std::ofstream(Path("empty.json")).flush();
    // Seven bytes that are not JSON, with embedded zero bytes; the explicit length keeps the
    // string constructor from stopping at the first zero.
    std::ofstream(Path("binary.json")) << std::string(
        "\x7f"
        "ELF\0\1\2",
        7);
    // Symbolic links to each kind of target, so every refusal, and the accepted bound file, is
    // also checked when reached through a link.
    struct Link {
        const char* name;
        std::string target;
    } links[] = {{"to-fifo.json", fifo},
                 {"to-zero.json", "/dev/zero"},
                 {"to-folder.json", Path("folder.json")},
                 {"to-bound.json", Path("bound.json")}};
    for (const Link& l : links) ASSERT_EQ(symlink(l.target.c_str(), Path(l.name).c_str()), 0) << l.name;
    // Each path comes with whether ParseFile must succeed and the exact error text it must leave;
    // on success the error must become the empty string.
    struct Case {
        std::string path;
        bool parsed;
        const char* error;
    } cases[] = {
        {fifo, false, "not a regular file"},
        {"/dev/zero", false, "not a regular file"},
        {Path("folder.json"), false, "not a regular file"},
        {Path("to-fifo.json"), false, "not a regular file"},
        {Path("to-zero.json"), false, "not a regular file"},
        {Path("to-folder.json"), false, "not a regular file"},
        {Path("empty.json"), false, "empty file"},
        {Path("binary.json"), false, "not a valid JSON document"},
        {Path("over.json"), false, "larger than 64 bytes"},
        {Path("missing.json"), false, "No such file or directory"},
        {Path("bound.json"), true, ""},
        {Path("to-bound.json"), true, ""},
    };
    for (const Case& c : cases) {
        CZvtoolsJson json;
        // Preset to a non-empty value, so each case shows that ParseFile wrote the error,
        // including the empty text on success.
        std::string error = "stale";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(json.ParseFile(c.path.c_str(), kBound, &error), c.parsed) << c.path;
        // Every case must end within a second, so a FIFO without a writer or the endless /dev/zero
        // must be refused without blocking or being read through.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // The default bound: a (sparse) file one byte over it is refused unread.
    const std::string huge = Path("huge.json");
    {
        // Creates the file empty; truncate then extends it to kMaxFileBytes + 1 without writing
        // any data, so only its size can cause the refusal.
        std::ofstream(huge).flush();
    }
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(CZvtoolsJson::kMaxFileBytes + 1)), 0);
    CZvtoolsJson json;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(json.ParseFile(huge.c_str(), CZvtoolsJson::kMaxFileBytes, &error));
    // The one-argument form must apply kMaxFileBytes as its default bound.
    EXPECT_FALSE(json.ParseFile(huge.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Only the first call took an error pointer; its text names the bound in the same wording as
    // the 64-byte case.
    EXPECT_EQ(error, "larger than " + std::to_string(CZvtoolsJson::kMaxFileBytes) + " bytes");
}

TEST(JsonBuild, ChildrenCreateObjectsAndArraysOnDemand)
{
    CZvtoolsJson h;
    // On an empty handle this makes the root an object, creates a as a nested object, and sets b
    // to 1.
    h["a"]["b"] = 1;
    EXPECT_EQ(std::string(h.ToString()), "{\"a\":{\"b\":1}}");

    // An index outside the array appends one null element, whatever the index.
    CZvtoolsJson arr;
    EXPECT_EQ(arr.Size(), 0u);  // no document yet: nothing to turn into an array
    EXPECT_STREQ(arr.ToString(), "");
    // On a handle without a document this makes the root an array and appends one null, so Size
    // goes from 0 to 1 even though the index was 5.
    arr[5];
    EXPECT_EQ(arr.Size(), 1u);
    // Index 5 is still past the single element, so this appends again and assigns 7, giving
    // [null,7].
    arr[5] = 7;
    EXPECT_EQ(std::string(arr.ToString()), "[null,7]");
    // -1 is also outside the array and adds a third element true; index 0 lies inside, so the next
    // line overwrites the null with x.
    arr[-1] = true;
    arr[0] = "x";
    EXPECT_EQ(std::string(arr.ToString()), "[\"x\",7,true]");

    // A missing member is added with a null value and reads as defaults.
    CZvtoolsJson obj;
    EXPECT_STREQ(obj["missing"].GetString(), "");
    EXPECT_EQ(std::string(obj.ToString()), "{\"missing\":null}");

    // A value of the other kind gives a child without value; writes are ignored.
    CZvtoolsJson num = Parsed("[1]");
    num["x"] = 5;
    EXPECT_FALSE(num.HasMember("x"));
    CZvtoolsJson str = Parsed("{\"a\":1}");
    str[0] = 5;
    // Concatenated so that a single check shows both documents unchanged.
    EXPECT_EQ(std::string(num.ToString()) + std::string(str.ToString()), "[1]{\"a\":1}");
}

TEST(JsonBuild, ScalarWritesGiveCompactText)
{
    // Each case assigns one C++ type through operator= and gives the compact JSON expected for it,
    // from negative int to ULONG_MAX and escaped strings.
    struct Case {
        const char* what;
        std::function<void(CZvtoolsJson&)> set;
        const char* text;
    } cases[] = {
        {"int", [](CZvtoolsJson& h) { h = -5; }, "-5"},
        {"long", [](CZvtoolsJson& h) { h = 1L << 40; }, "1099511627776"},
        {"unsigned", [](CZvtoolsJson& h) { h = 4000000000u; }, "4000000000"},
        {"unsigned long", [](CZvtoolsJson& h) { h = ULONG_MAX; }, "18446744073709551615"},
        {"bool", [](CZvtoolsJson& h) { h = false; }, "false"},
        {"c string", [](CZvtoolsJson& h) { h = "a\"b"; }, "\"a\\\"b\""},
        {"std::string", [](CZvtoolsJson& h) { h = std::string("x\ny"); }, "\"x\\ny\""},
    };
    for (const auto& c : cases) {
        CZvtoolsJson h;
        h["v"];  // gives the handle a document
        // Writes through the child handle for member v, so the result appears inside the root
        // object.
        c.set(h["v"]);
        EXPECT_EQ(std::string(h.ToString()), std::string("{\"v\":") + c.text + "}") << c.what;

        // A handle without value takes no write.
        CZvtoolsJson none;
        c.set(none);
        EXPECT_STREQ(none.ToString(), "") << c.what;
        // A refused write does not create a document either; GetDocument stays null.
        EXPECT_EQ(none.GetDocument(), nullptr) << c.what;
    }

    // Strings are copied: the source buffer may change afterwards.
    std::string text = "before";
    CZvtoolsJson h;
    h["s"] = text.c_str();
    // Same length as before, so std::string can rewrite the same buffer; a pointer kept by the
    // handle would then read the new text.
    text.assign("after!");
    EXPECT_STREQ(h["s"].GetString(), "before");
}

TEST(JsonRead, TypedReadsGiveDefaultsOnMismatch)
{
    // Each row is a root value with what every typed getter must return; a getter whose type
    // cannot hold the value gives 0, false or an empty string. So -1 gives 0 from the unsigned
    // getters, 4294967296 appears only through the 64-bit getters, ULLONG_MAX only through
    // GetUInt64, 3 reads 0.0 from GetDouble, and the string 7 is not converted to a number.
    struct Case {
        const char* text;
        int i;
        unsigned u;
        long long i64;
        unsigned long long u64;
        double d;
        bool b;
        const char* s;
    } cases[] = {
        {"3", 3, 3, 3, 3, 0.0, false, ""},
        {"3.5", 0, 0, 0, 0, 3.5, false, ""},
        {"-1", -1, 0, -1, 0, 0.0, false, ""},
        {"4294967296", 0, 0, 4294967296LL, 4294967296ULL, 0.0, false, ""},
        {"18446744073709551615", 0, 0, 0, ULLONG_MAX, 0.0, false, ""},
        {"true", 0, 0, 0, 0, 0.0, true, ""},
        {"false", 0, 0, 0, 0, 0.0, false, ""},
        {"\"7\"", 0, 0, 0, 0, 0.0, false, "7"},
        {"null", 0, 0, 0, 0, 0.0, false, ""},
        {"[1]", 0, 0, 0, 0, 0.0, false, ""},
    };
    for (const auto& c : cases) {
        CZvtoolsJson h = Parsed(c.text);
        EXPECT_EQ(h.GetInt(), c.i) << c.text;
        EXPECT_EQ(h.GetUInt(), c.u) << c.text;
        EXPECT_EQ(h.GetInt64(), c.i64) << c.text;
        EXPECT_EQ(h.GetUInt64(), c.u64) << c.text;
        // Exact comparison is sound here: 3.5 is exactly representable and every other expected
        // value is 0.0.
        EXPECT_EQ(h.GetDouble(), c.d) << c.text;
        EXPECT_EQ(h.GetBool(), c.b) << c.text;
        EXPECT_STREQ(h.GetString(), c.s) << c.text;
        // GetStringLength must agree with strlen of the expected text, which is 0 for every value
        // that is not a string.
        EXPECT_EQ(h.GetStringLength(), strlen(c.s)) << c.text;
    }
    // A handle with no document reads like a type mismatch: default values, and no object or
    // member.
    CZvtoolsJson none;
    EXPECT_EQ(none.GetInt(), 0);
    EXPECT_STREQ(none.GetString(), "");
    EXPECT_FALSE(none.HasObject());
    EXPECT_FALSE(none.HasMember("a"));
}

TEST(JsonRead, EmptySizeAndTypeTests)
{
    // Empty holds for no document, for null and for an empty array, but not for {} or an empty
    // string; Size counts only array elements, so it is 0 for objects even when they have members.
    struct Case {
        const char* text;  // nullptr: a handle without document
        bool empty;
        unsigned size;
        bool object;
        bool array;
    } cases[] = {
        {nullptr, true, 0, false, false}, {"null", true, 0, false, false},      {"[]", true, 0, false, true},
        {"{}", false, 0, true, false},    {"[1,2]", false, 2, false, true},     {"0", false, 0, false, false},
        {"\"\"", false, 0, false, false}, {"{\"a\":1}", false, 0, true, false},
    };
    for (const auto& c : cases) {
        CZvtoolsJson h;
        // Each handle starts without a document and is filled only when text is given, so the
        // nullptr row tests the bare handle.
        if (c.text != nullptr) {
            ASSERT_TRUE(h.Parse(c.text));
        }
        EXPECT_EQ(h.Empty(), c.empty) << (c.text ? c.text : "no document");
        EXPECT_EQ(h.HasObject(), c.object) << (c.text ? c.text : "no document");
        EXPECT_EQ(h.HasArray(), c.array) << (c.text ? c.text : "no document");
        // Size is checked last, because on the null row it turns the value into an array, which
        // would change the HasArray result above.
        EXPECT_EQ(h.Size(), c.size) << (c.text ? c.text : "no document");
    }
    // Size turns a null value into an empty array.
    CZvtoolsJson n = Parsed("null");
    // Called only for its side effect; the count is ignored.
    n.Size();
    EXPECT_TRUE(n.HasArray());
    EXPECT_EQ(std::string(n.ToString()), "[]");
}

TEST(JsonRead, MemberNamesAndIterationFollowMemberOrder)
{
    CZvtoolsJson h = Parsed("{\"b\":1,\"a\":2,\"c\":3}");
    // Names come back as C strings in document order, not sorted: b, a, c.
    auto names = h.getMemberNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0], "b");
    EXPECT_STREQ(names[1], "a");
    EXPECT_STREQ(names[2], "c");
    std::string seen;
    // The member iterators walk the same order as getMemberNames.
    for (auto it = h.GetMemberBegin(); it != h.GetMemberEnd(); ++it) seen += it->name.GetString();
    EXPECT_EQ(seen, "bac");
    EXPECT_TRUE(h.HasMember("a"));
    // Member lookup is case-sensitive.
    EXPECT_FALSE(h.HasMember("A"));

    CZvtoolsJson arr = Parsed("[1]");
    // On an array, the begin and end iterators compare equal and the name list is empty.
    EXPECT_TRUE(arr.GetMemberBegin() == arr.GetMemberEnd());
    EXPECT_TRUE(arr.getMemberNames().empty());
}

TEST(JsonMembers, AddMemberMovesValueAndReferencesOnlyLiteralNames)
{
    // A static char array; AddMember given this array stores a pointer to it, which the identity
    // check below compares.
    static const char kName[] = "lit";
    CZvtoolsJson doc;
    CZvtoolsJson src = Parsed("[1,2]");
    // src's value moves into doc, leaving src null.
    doc.AddMember(kName, src);
    EXPECT_TRUE(src.GetValue()->IsNull());
    EXPECT_EQ(doc.getMemberNames()[0], kName);  // referenced, not copied

    // Names that are not literals are copied and outlive their owner.
    {
        std::string name = "dynamic";
        char buffer[16] = "buffer";
        CZvtoolsJson a = Parsed("1");
        CZvtoolsJson b = Parsed("2");
        CZvtoolsJson c = Parsed("3");
        // The std::string form, the c_str form and DocAddMember with a writable buffer each copy
        // the name; the pointer checks and the later overwriting of name and buffer prove it.
        doc.AddMember(name, a);
        doc.AddMember(name.c_str(), b);
        doc.DocAddMember(buffer, c);
        // Index 1 is the std::string form and index 3 the buffer form.
        EXPECT_NE(doc.getMemberNames()[1], name.c_str());
        EXPECT_NE(doc.getMemberNames()[3], static_cast<const char*>(buffer));
        name.assign("XXXXXXX");
        strcpy(buffer, "YYYYYY");
    }
    // Duplicate names are kept: AddMember appends and does not replace an existing member.
    EXPECT_EQ(std::string(doc.ToString()), "{\"lit\":[1,2],\"dynamic\":1,\"dynamic\":2,\"buffer\":3}");

    // AddMember on a non-object leaves it unchanged; a source without value adds null.
    CZvtoolsJson arr = Parsed("[]");
    CZvtoolsJson one = Parsed("1");
    arr.AddMember("x", one);
    EXPECT_EQ(std::string(arr.ToString()), "[]");
    CZvtoolsJson none;
    CZvtoolsJson fresh;
    // fresh has no document, so AddMember creates an object root and adds null for the source that
    // has no value.
    fresh.AddMember("n", none);
    EXPECT_EQ(std::string(fresh.ToString()), "{\"n\":null}");
}

TEST(JsonMembers, MovedValuesOutliveTheirSourceDocument)
{
    CZvtoolsJson out;
    for (int i = 0; i < 3; ++i) {
        CZvtoolsJson entry;  // its own document, destroyed each pass
        entry["name"] = std::string("entry number ") + std::to_string(i) + " with a long text";
        entry["ids"][0] = i;
        // Moves entry's whole value into out under a copied numeric name; its strings must live on
        // after entry's document is destroyed at the end of the pass.
        out.ValueAddMember(std::to_string(i).c_str(), entry);
        EXPECT_TRUE(entry.GetValue()->IsNull());
    }
    EXPECT_EQ(std::string(out.ToString()),
              "{\"0\":{\"name\":\"entry number 0 with a long text\",\"ids\":[0]},"
              "\"1\":{\"name\":\"entry number 1 with a long text\",\"ids\":[1]},"
              "\"2\":{\"name\":\"entry number 2 with a long text\",\"ids\":[2]}}");

    // Within one document the value moves; its old place reads null.
    CZvtoolsJson h = Parsed("{\"a\":[1],\"b\":{}}");
    // Built from a child reference, so a points at h's member a rather than holding a copy; the
    // result below shows the move emptied that place in h.
    CZvtoolsJson a(h["a"]);
    h["b"].AddMember("moved", a);
    EXPECT_EQ(std::string(h.ToString()), "{\"a\":null,\"b\":{\"moved\":[1]}}");

    // operator= with a pointer moves the same way; the self case changes nothing.
    CZvtoolsJson target;
    CZvtoolsJson from = Parsed("{\"k\":\"v\"}");
    // Assigning a pointer moves from's value into target, leaving from null.
    target = &from;
    target = &target;
    EXPECT_EQ(std::string(target.ToString()) + from.ToString(), "{\"k\":\"v\"}null");
}

TEST(JsonMembers, NameHandlesAndDocumentRoot)
{
    // DupString makes a name in the handle's own slot; ValueAddMember moves it.
    CZvtoolsJson doc;
    {
        std::string key = "key-from-elsewhere";
        CZvtoolsJson name;
        // DupString gives name its own slot holding a copy of key, so the name outlives key when
        // the block ends.
        name.DupString(key.c_str());
        EXPECT_STREQ(name.GetString(), "key-from-elsewhere");
        CZvtoolsJson value = Parsed("true");
        // The name handle's string becomes the member name, and value's true is moved in.
        doc.ValueAddMember(name, value);
        CZvtoolsJson notName = Parsed("5");
        CZvtoolsJson v2 = Parsed("1");
        doc.ValueAddMember(notName, v2);  // a name must be a string: ignored
    }
    // Only one member appears, because the numeric name was refused.
    EXPECT_EQ(std::string(doc.ToString()), "{\"key-from-elsewhere\":true}");

    // The DocAddMember forms write to the root, whatever the handle points at.
    CZvtoolsJson root;
    CZvtoolsJson one = Parsed("1");
    root.DocAddMember("first", one);
    CZvtoolsJson& inner = root["first"];
    // view points at the child first, whose value is 1, not at the root.
    CZvtoolsJson view(inner);
    CZvtoolsJson two = Parsed("2");
    // DocAddMember adds to the root object, not to the number that view points at.
    view.DocAddMember("second", two);
    view.DupString("own");
    // With only a name, DocAddMember moves view's own slot, which holds own, in as the value of
    // third.
    view.DocAddMember("third");
    CZvtoolsJson n;
    n.DupString("fourth");
    CZvtoolsJson four = Parsed("4");
    // Both the name handle n and the value four are moved into the root.
    view.DocAddMember(n, four);
    EXPECT_EQ(DocText(root), "{\"first\":1,\"second\":2,\"third\":\"own\",\"fourth\":4}");
    EXPECT_EQ(std::string(view.ToString()), "null");  // the own slot was moved out

    // A root of another type is left alone.
    CZvtoolsJson arrRoot = Parsed("[]");
    CZvtoolsJson x = Parsed("1");
    arrRoot.DocAddMember("x", x);
    EXPECT_EQ(DocText(arrRoot), "[]");
}

TEST(JsonMembers, AppendCopiesAndRemoveMemberReorders)
{
    CZvtoolsJson arr;
    CZvtoolsJson item = Parsed("{\"v\":1}");
    // Append copies: changing item after the first append leaves element 0 at 1.
    arr.Append(item);
    item["v"] = 2;
    arr.Append(item);
    EXPECT_EQ(std::string(arr.ToString()), "[{\"v\":1},{\"v\":2}]");
    CZvtoolsJson obj = Parsed("{}");
    // Append on an object root does nothing.
    obj.Append(item);
    EXPECT_EQ(std::string(obj.ToString()), "{}");

    // RemoveMember moves the last member into the removed member's place: removing a from a,b,c
    // gives c,b; removing the last member needs no move; of duplicate names only the first is
    // removed.
    struct Case {
        const char* text;
        const char* name;
        bool removed;
        const char* after;
    } cases[] = {
        {"{\"a\":1,\"b\":2,\"c\":3}", "a", true, "{\"c\":3,\"b\":2}"},
        {"{\"a\":1,\"b\":2,\"c\":3}", "c", true, "{\"a\":1,\"b\":2}"},
        {"{\"a\":1,\"a\":2}", "a", true, "{\"a\":2}"},
        {"{\"a\":1}", "b", false, "{\"a\":1}"},
        {"[1]", "a", false, "[1]"},
    };
    for (const auto& c : cases) {
        CZvtoolsJson h = Parsed(c.text);
        EXPECT_EQ(h.RemoveMember(c.name), c.removed) << c.text;
        EXPECT_EQ(std::string(h.ToString()), c.after) << c.text;
    }
    CZvtoolsJson none;
    // With no document there is nothing to remove, so the result is false.
    EXPECT_FALSE(none.RemoveMember("a"));
}

TEST(JsonHandles, SharingCopyingAndConstruction)
{
    CZvtoolsJson a = Parsed("{\"x\":1}");

    // A handle without document becomes a view: writes reach a's document.
    CZvtoolsJson view;
    view = a;
    view["x"] = 2;
    EXPECT_EQ(std::string(a.ToString()), "{\"x\":2}");

    // A handle with a document takes a deep copy.
    CZvtoolsJson copy = Parsed("[]");
    // copy already holds a document, so the assignment replaces its content instead of sharing
    // a's.
    copy = a;
    copy["x"] = 3;
    EXPECT_EQ(std::string(a.ToString()) + copy.ToString(), "{\"x\":2}{\"x\":3}");

    // Copying a value that lies inside the target.
    CZvtoolsJson outer = Parsed("{\"in\":{\"k\":[1]}}");
    // in points into outer; the expected text shows the inner object becoming the whole root
    // intact, even though the assignment replaces the value that holds it.
    CZvtoolsJson in(outer["in"]);
    outer = in;
    EXPECT_EQ(std::string(outer.ToString()), "{\"k\":[1]}");

    // The pointer constructor makes an independent document.
    CZvtoolsJson deep(&a);
    deep["x"] = 9;
    EXPECT_EQ(std::string(a.ToString()) + deep.ToString(), "{\"x\":2}{\"x\":9}");
    // A null pointer gives a document with a null root.
    CZvtoolsJson fromNull(static_cast<const CZvtoolsJson*>(nullptr));
    EXPECT_EQ(std::string(fromNull.ToString()), "null");

    // The text constructor holds a string; the text is not parsed.
    CZvtoolsJson text("{\"a\":1}");
    EXPECT_STREQ(text.GetString(), "{\"a\":1}");
    // Serialised as a JSON string, with its inner quotes escaped.
    EXPECT_EQ(std::string(text.ToString()), "\"{\\\"a\\\":1}\"");

    // The document lives as long as any handle shares it.
    CZvtoolsJson* owner = new CZvtoolsJson(Parsed("{\"keep\":\"me\"}"));
    // survivor shares owner's document, so deleting owner must leave the content readable.
    CZvtoolsJson survivor(*owner);
    delete owner;
    EXPECT_STREQ(survivor["keep"].GetString(), "me");

    // Clear starts a new document with a null root.
    EXPECT_TRUE(survivor.Clear());
    EXPECT_EQ(std::string(survivor.ToString()), "null");
    EXPECT_TRUE(survivor.Empty());
}

TEST(JsonText, ParseRejectsBadInputAndKeepsOrReplacesTheDocument)
{
    CZvtoolsJson h = Parsed("[1]");
    // Empty text and a null pointer are refused, and the existing [1] stays in place.
    EXPECT_FALSE(h.Parse(""));
    EXPECT_FALSE(h.Parse(nullptr));
    EXPECT_EQ(std::string(h.ToString()), "[1]");  // unchanged

    // 100000 opening brackets must be refused, while 100 nested levels are accepted, so the
    // parser's nesting limit lies between them.
    const std::string deep(100000, '[');
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"object", "{\"a\":[1,2.5,\"s\",true,null]}", true},
        {"scalar root", "42", true},
        {"white space", " \n{ \"a\" : 1 }\t", true},
        {"unclosed", "{\"a\":", false},
        {"trailing garbage", "{} x", false},
        {"single quotes", "{'a':1}", false},
        {"deep nesting", deep, false},
        {"nesting within limit", std::string(100, '[') + std::string(100, ']'), true},
    };
    for (const auto& c : cases) {
        CZvtoolsJson p;
        EXPECT_EQ(p.Parse(c.text.c_str()), c.ok) << c.what;
    }
    CZvtoolsJson p = Parsed(" {\"a\" : [1, 2.5, \"s\"] } ");
    // ToString gives compact text: the white space of the input is dropped.
    EXPECT_EQ(std::string(p.ToString()), "{\"a\":[1,2.5,\"s\"]}");
}

TEST_F(JsonFileTest, FilesRoundTripAndRefuseBadPaths)
{
    CZvtoolsJson h;
    h["name"] = "card";
    h["dies"][0] = 4;
    const std::string file = Path("out.json");
    ASSERT_TRUE(h.WriteFile(file.c_str()));
    // WriteFile writes compact text with no trailing newline.
    EXPECT_EQ(ReadAll(file), "{\"name\":\"card\",\"dies\":[4]}");

    // A shorter document truncates the old content.
    CZvtoolsJson small = Parsed("[]");
    ASSERT_TRUE(small.WriteFile(file.c_str()));
    EXPECT_EQ(ReadAll(file), "[]");

    CZvtoolsJson back;
    // Rewrites the full document so that ParseFile can read it back.
    h.WriteFile(file.c_str());
    ASSERT_TRUE(back.ParseFile(file.c_str()));
    EXPECT_STREQ(back["name"].GetString(), "card");
    EXPECT_EQ(back["dies"][0].GetInt(), 4);

    // A missing file leaves a new, empty document.
    EXPECT_FALSE(back.ParseFile(Path("missing.json").c_str()));
    EXPECT_EQ(std::string(back.ToString()), "null");
    // Empty and null paths fail as well.
    EXPECT_FALSE(back.ParseFile(""));
    EXPECT_FALSE(back.ParseFile(nullptr));

    std::ofstream(Path("bad.json")) << "{\"a\":";
    EXPECT_FALSE(back.ParseFile(Path("bad.json").c_str()));

    // A symbolic link at the path is not followed; the target stays untouched.
    const std::string target = Path("target.txt");
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), Path("link.json").c_str()), 0);
    EXPECT_FALSE(h.WriteFile(Path("link.json").c_str()));
    EXPECT_EQ(ReadAll(target), "keep");

    EXPECT_FALSE(h.WriteFile(nullptr));
    EXPECT_FALSE(h.WriteFile(""));
    // A missing parent directory makes the write fail.
    EXPECT_FALSE(h.WriteFile(Path("no/such/dir.json").c_str()));

    // A handle without document writes its new empty document.
    CZvtoolsJson none;
    ASSERT_TRUE(none.WriteFile(Path("none.json").c_str()));
    EXPECT_EQ(ReadAll(Path("none.json")), "null");
}

TEST(JsonHandles, CopiesOfAnOwnSlotOutliveTheirSource)
{
    CZvtoolsJson doc = Parsed("{}");
    // Shares doc's document; DupString then puts kept in this handle's own slot.
    CZvtoolsJson* name = new CZvtoolsJson(doc);
    name->DupString("kept");
    CZvtoolsJson copy(*name);
    CZvtoolsJson view;
    view = *name;
    delete name;
    // Both the copy and the view still read kept after name is deleted.
    EXPECT_STREQ(copy.GetString(), "kept");
    EXPECT_STREQ(view.GetString(), "kept");
    CZvtoolsJson value = Parsed("1");
    // copy's own slot serves as the member name.
    doc.ValueAddMember(copy, value);
    EXPECT_EQ(std::string(doc.ToString()), "{\"kept\":1}");
}
