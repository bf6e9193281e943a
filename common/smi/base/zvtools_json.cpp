/*
 * Handles view values inside a RapidJSON document that a shared_ptr keeps alive for all handles
 * sharing it. m_pValue points at the root, at an element or member inside the tree, or at the
 * handle's own slot m_ownValue, which is kept outside the tree. operator[] reuses a single child
 * handle per parent and re-aims it at the chosen value. The building calls move values between
 * handles, or copy them across documents, so that every string stays in the allocator of the
 * document that holds it. Text output goes to a buffer owned by the handle, while parsing first
 * checks the nesting depth and reads files with a size bound.
 */
#include "zvtools_json.h"
#include "zvtools_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/writer.h>

namespace zvtools {

namespace {

// Deepest nesting of arrays and objects accepted from text. The parser, the
// writer and the document's destructor all recurse once per level, so a
// hostile text could otherwise exhaust the stack.
constexpr int kMaxDepth = 512;

// Counts the bracket depth outside string literals only, so "[\"[[\"]" has depth 1. It does not
// check the syntax, which is left to the parser; 513 opening brackets in a row fail at the 513th.
bool NestingWithinLimit(const char* text, std::size_t length)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (inString) {
            // A backslash skips the escaped character, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

CZvtoolsJson::CZvtoolsJson() = default;

CZvtoolsJson::CZvtoolsJson(const CZvtoolsJson& other)
    : m_pDoc(other.m_pDoc), m_spDoc(other.m_spDoc), m_pValue(other.m_pValue)
{
    // The copy shares the document by the shared_ptr count; only a value held in other's own slot
    // needs a copy of its own.
    ShareOwnSlot(other);
}

// A value held in other's own slot lives inside the other handle, which may
// die first: this handle takes its own copy (its strings stay in the shared
// document).
void CZvtoolsJson::ShareOwnSlot(const CZvtoolsJson& other)
{
    if (other.m_pValue != &other.m_ownValue) return;
    // m_pDoc is already other's document here, so the copied strings go into the shared pool.
    m_ownValue.CopyFrom(other.m_ownValue, m_pDoc->GetAllocator());
    m_pValue = &m_ownValue;
}

CZvtoolsJson::CZvtoolsJson(const CZvtoolsJson* other)
{
    _CreateDocument();
    // The deep copy is allocated in the new document, so it is independent of other's document. A
    // null other, or one without a value, leaves the root null.
    if (other != nullptr && other->m_pValue != nullptr) m_pValue->CopyFrom(*other->m_pValue, m_pDoc->GetAllocator());
}

CZvtoolsJson::CZvtoolsJson(const char* text)
{
    _CreateDocument();
    // A null text leaves the root null.
    if (text != nullptr)
        m_pValue->SetString(text, static_cast<rapidjson::SizeType>(strlen(text)), m_pDoc->GetAllocator());
}

CZvtoolsJson::~CZvtoolsJson() = default;

void CZvtoolsJson::_CreateDocument()
{
    // The child and the own slot point into the old document: let them go first.
    m_pChild.reset();
    m_ownValue.SetNull();
    // The old document dies here if this handle was its last owner; the child and own slot were
    // emptied above for that reason.
    m_spDoc = std::make_shared<Document>();
    m_pDoc = m_spDoc.get();
    // A Document is itself a Value, so the handle views the root.
    m_pValue = m_pDoc;
}

bool CZvtoolsJson::Clear()
{
    // Pointers returned by an earlier ToString become invalid here.
    m_pBuffer.reset();
    _CreateDocument();
    return true;
}

void CZvtoolsJson::EnsureDocument()
{
    // An existing document is kept, so the handle's current value stays valid.
    if (m_pDoc == nullptr) _CreateDocument();
}

// ---- reads ----------------------------------------------------------------

int CZvtoolsJson::GetInt() const { return m_pValue != nullptr && m_pValue->IsInt() ? m_pValue->GetInt() : 0; }
// IsUint holds for any non-negative integer that fits in 32 bits: -1 gives 0 here, and 3000000000
// gives its value here but 0 from GetInt.
unsigned int CZvtoolsJson::GetUInt() const
{
    return m_pValue != nullptr && m_pValue->IsUint() ? m_pValue->GetUint() : 0;
}
long long CZvtoolsJson::GetInt64() const
{
    return m_pValue != nullptr && m_pValue->IsInt64() ? m_pValue->GetInt64() : 0;
}
unsigned long long CZvtoolsJson::GetUInt64() const
{
    return m_pValue != nullptr && m_pValue->IsUint64() ? m_pValue->GetUint64() : 0;
}
double CZvtoolsJson::GetDouble() const
{
    return m_pValue != nullptr && m_pValue->IsDouble() ? m_pValue->GetDouble() : 0.0;
}
// Only a stored true gives true; false, no value and every other type, including a nonzero number,
// give false.
bool CZvtoolsJson::GetBool() const { return m_pValue != nullptr && m_pValue->IsTrue(); }
const char* CZvtoolsJson::GetString() const
{
    // The empty default is a static literal, not a string in the document.
    return m_pValue != nullptr && m_pValue->IsString() ? m_pValue->GetString() : "";
}
unsigned int CZvtoolsJson::GetStringLength() const
{
    return m_pValue != nullptr && m_pValue->IsString() ? m_pValue->GetStringLength() : 0;
}
bool CZvtoolsJson::HasObject() const { return m_pValue != nullptr && m_pValue->IsObject(); }
bool CZvtoolsJson::HasArray() const { return m_pValue != nullptr && m_pValue->IsArray(); }

bool CZvtoolsJson::HasMember(const char* name) const
{
    if (name == nullptr || !HasObject()) return false;
    // FindMember scans the members in order, so with duplicate names the first one counts.
    return m_pValue->FindMember(name) != m_pValue->MemberEnd();
}

unsigned int CZvtoolsJson::Size()
{
    if (m_pValue == nullptr) return 0;
    // Calling Size therefore turns a null member into [] in the written text.
    if (m_pValue->IsNull()) m_pValue->SetArray();
    return m_pValue->IsArray() ? m_pValue->Size() : 0;
}

bool CZvtoolsJson::Empty() const
{
    if (m_pDoc == nullptr || m_pValue == nullptr || m_pValue->IsNull()) return true;
    // An empty object is not Empty: {} gives false, [] gives true.
    return m_pValue->IsArray() && m_pValue->Empty();
}

CZvtoolsJson::MemberIterator CZvtoolsJson::GetMemberBegin()
{
    // Both ends are the same default iterator for a non-object, so a loop over the range runs zero
    // times.
    return HasObject() ? m_pValue->MemberBegin() : MemberIterator();
}

CZvtoolsJson::MemberIterator CZvtoolsJson::GetMemberEnd()
{
    return HasObject() ? m_pValue->MemberEnd() : MemberIterator();
}

std::vector<const char*> CZvtoolsJson::getMemberNames() const
{
    std::vector<const char*> names;
    if (!HasObject()) return names;
    names.reserve(m_pValue->MemberCount());
    // The names stay valid while the member and the document live.
    for (auto it = m_pValue->MemberBegin(); it != m_pValue->MemberEnd(); ++it) names.push_back(it->name.GetString());
    return names;
}

// ---- scalar writes --------------------------------------------------------

CZvtoolsJson& CZvtoolsJson::operator=(int value)
{
    // With no value, as in a child taken from a non-container, the write is dropped.
    if (m_pValue != nullptr) m_pValue->SetInt(value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(long value)
{
    if (m_pValue != nullptr) m_pValue->SetInt64(value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(unsigned int value)
{
    if (m_pValue != nullptr) m_pValue->SetUint(value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(unsigned long value)
{
    if (m_pValue != nullptr) m_pValue->SetUint64(value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(bool value)
{
    if (m_pValue != nullptr) m_pValue->SetBool(value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(const char* text)
{
    // A null text leaves the value unchanged.
    if (m_pValue != nullptr && text != nullptr)
        m_pValue->SetString(text, static_cast<rapidjson::SizeType>(strlen(text)), m_pDoc->GetAllocator());
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(const std::string& text)
{
    // The size is passed explicitly, so embedded NUL characters are kept.
    if (m_pValue != nullptr)
        m_pValue->SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), m_pDoc->GetAllocator());
    return *this;
}

// ---- handle assignment ----------------------------------------------------

CZvtoolsJson& CZvtoolsJson::operator=(const CZvtoolsJson& other)
{
    if (&other == this) return *this;
    // A handle without a document becomes a second view of other's value, not a copy.
    if (m_pDoc == nullptr) {
        m_spDoc = other.m_spDoc;
        m_pDoc = other.m_pDoc;
        m_pValue = other.m_pValue;
        ShareOwnSlot(other);
        return *this;
    }
    // Assigning a handle to the value it already views is a no-op.
    if (m_pValue == nullptr || other.m_pValue == nullptr || other.m_pValue == m_pValue) return *this;
    // Copy through a temporary: the source may lie inside this value.
    Value copy(*other.m_pValue, m_pDoc->GetAllocator());
    *m_pValue = copy;  // RapidJSON assignment moves
    return *this;
}

CZvtoolsJson& CZvtoolsJson::operator=(CZvtoolsJson* other)
{
    EnsureDocument();
    // The source handle is left null, because TakeFrom moves the value.
    if (other == nullptr || other == this || m_pValue == nullptr || other->m_pValue == m_pValue) return *this;
    TakeFrom(*m_pValue, *other);
    return *this;
}

// Moves src's value into dst, a value of this handle's document. Within one
// document a move is free; from another document the value is copied into
// this one, so nothing here points into a document this one does not own.
void CZvtoolsJson::TakeFrom(Value& dst, const CZvtoolsJson& src)
{
    if (src.m_pValue == nullptr) {
        dst.SetNull();
        return;
    }
    // Within one document, RapidJSON assignment moves the value and leaves the source null; its
    // strings are already in this pool.
    if (src.m_pDoc == m_pDoc) {
        dst = *src.m_pValue;
    } else {
        // From another document, the value is copied into this document's pool and the source is
        // nulled, so both paths leave the same state.
        dst.CopyFrom(*src.m_pValue, m_pDoc->GetAllocator());
        src.m_pValue->SetNull();
    }
}

// ---- children -------------------------------------------------------------

CZvtoolsJson& CZvtoolsJson::Child(Value* value)
{
    // The child object is reused: a reference kept from an earlier call then
    // sees the newest child instead of freed memory.
    if (!m_pChild) m_pChild.reset(new CZvtoolsJson());
    // The child is re-aimed at the parent's document only when that document changed since the
    // last call, for example after a Parse.
    if (m_pChild->m_spDoc != m_spDoc) {
        m_pChild->m_spDoc = m_spDoc;
        m_pChild->m_pDoc = m_pDoc;
    }
    m_pChild->m_pValue = value;
    // The child drops any string it held through an earlier DupString.
    m_pChild->m_ownValue.SetNull();
    return *m_pChild;
}

CZvtoolsJson& CZvtoolsJson::operator[](int index)
{
    EnsureDocument();
    // A child without a value drops writes and gives defaults on reads.
    if (m_pValue == nullptr) return Child(nullptr);
    if (m_pValue->IsNull()) m_pValue->SetArray();
    if (!m_pValue->IsArray()) return Child(nullptr);
    // An index that is negative or at least the size appends a single null element: on a
    // two-element array, [5] makes index 2, not 5.
    if (index >= 0 && static_cast<rapidjson::SizeType>(index) < m_pValue->Size()) return Child(&(*m_pValue)[index]);
    m_pValue->PushBack(Value(), m_pDoc->GetAllocator());
    return Child(&(*m_pValue)[m_pValue->Size() - 1]);
}

CZvtoolsJson& CZvtoolsJson::operator[](const char* name)
{
    EnsureDocument();
    if (m_pValue == nullptr || name == nullptr) return Child(nullptr);
    if (m_pValue->IsNull()) m_pValue->SetObject();
    if (!m_pValue->IsObject()) return Child(nullptr);
    auto it = m_pValue->FindMember(name);
    if (it != m_pValue->MemberEnd()) return Child(&it->value);
    auto& alloc = m_pDoc->GetAllocator();
    // The name is copied into the document's pool, so the caller's text may die.
    m_pValue->AddMember(Value(name, static_cast<rapidjson::SizeType>(strlen(name)), alloc), Value(), alloc);
    // AddMember puts the new member last, so it is found at MemberEnd minus one.
    return Child(&(m_pValue->MemberEnd() - 1)->value);
}

// ---- building -------------------------------------------------------------

// Adds name (consumed) with value's value to target, an object of this
// handle's document; a null target becomes an object first.
bool CZvtoolsJson::AddToObject(Value* target, Value& name, const CZvtoolsJson& value)
{
    if (target == nullptr) return false;
    if (target->IsNull()) target->SetObject();
    // Adding a value to itself is refused, because moving it would null the target.
    if (!target->IsObject() || value.m_pValue == target) return false;
    Value moved;
    // TakeFrom leaves the source handle's value null.
    TakeFrom(moved, value);
    target->AddMember(name, moved, m_pDoc->GetAllocator());
    return true;
}

namespace {
rapidjson::Value NameValue(const CJsonName& name, rapidjson::Document::AllocatorType& alloc)
{
    auto length = static_cast<rapidjson::SizeType>(strlen(name.Text()));
    // Only a name from a const char array is referenced without a copy; every other name is copied
    // into the pool.
    if (name.Copied()) return rapidjson::Value(name.Text(), length, alloc);
    return rapidjson::Value(rapidjson::StringRef(name.Text(), length));
}
}  // namespace

CZvtoolsJson& CZvtoolsJson::AddMember(CJsonName name, const CZvtoolsJson& value)
{
    EnsureDocument();
    if (name.Text() == nullptr) return *this;
    Value n = NameValue(name, m_pDoc->GetAllocator());
    // A failure in AddToObject, such as a non-object value, leaves the call without effect and
    // still returns *this.
    AddToObject(m_pValue, n, value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::ValueAddMember(const char* name, const CZvtoolsJson& value)
{
    EnsureDocument();
    if (name == nullptr) return *this;
    Value n(name, static_cast<rapidjson::SizeType>(strlen(name)), m_pDoc->GetAllocator());
    AddToObject(m_pValue, n, value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::ValueAddMember(const CZvtoolsJson& name, const CZvtoolsJson& value)
{
    EnsureDocument();
    // The name handle must hold a string; it is moved or copied like a value.
    if (name.m_pValue == nullptr || !name.m_pValue->IsString()) return *this;
    Value n;
    TakeFrom(n, name);
    AddToObject(m_pValue, n, value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::DocAddMember(CJsonName name, const CZvtoolsJson& value)
{
    if (m_pDoc == nullptr) {
        _CreateDocument();
        // A freshly created root is made an object at once.
        m_pDoc->SetObject();
    }
    if (name.Text() == nullptr) return *this;
    Value n = NameValue(name, m_pDoc->GetAllocator());
    // The member goes into the root even when this handle views a child value.
    AddToObject(m_pDoc, n, value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::DocAddMember(CJsonName name)
{
    if (m_pDoc == nullptr || name.Text() == nullptr) return *this;
    if (m_pDoc->IsNull()) m_pDoc->SetObject();
    if (!m_pDoc->IsObject()) return *this;
    auto& alloc = m_pDoc->GetAllocator();
    // The handle keeps pointing at its own slot, which now reads null, while the string lives on
    // in the document under that name.
    m_pDoc->AddMember(NameValue(name, alloc), m_ownValue, alloc);  // leaves the own slot null
    return *this;
}

CZvtoolsJson& CZvtoolsJson::DocAddMember(const CZvtoolsJson& name, const CZvtoolsJson& value)
{
    // Unlike the first form, this one creates no document.
    if (m_pDoc == nullptr || name.m_pValue == nullptr || !name.m_pValue->IsString()) return *this;
    Value n;
    TakeFrom(n, name);
    AddToObject(m_pDoc, n, value);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::Append(const CZvtoolsJson& value)
{
    EnsureDocument();
    if (m_pValue == nullptr) return *this;
    if (m_pValue->IsNull()) m_pValue->SetArray();
    if (!m_pValue->IsArray()) return *this;
    auto& alloc = m_pDoc->GetAllocator();
    Value copy;
    // Unlike AddMember, Append leaves the source handle unchanged; a source without a value
    // appends null.
    if (value.m_pValue != nullptr) copy.CopyFrom(*value.m_pValue, alloc);
    m_pValue->PushBack(copy, alloc);
    return *this;
}

CZvtoolsJson& CZvtoolsJson::DupString(const char* text)
{
    EnsureDocument();
    if (text == nullptr) return *this;
    m_ownValue.SetString(text, static_cast<rapidjson::SizeType>(strlen(text)), m_pDoc->GetAllocator());
    // From here on, writes through the handle change the own slot and not the tree, until
    // DocAddMember(name) adds the slot to the root.
    m_pValue = &m_ownValue;
    return *this;
}

bool CZvtoolsJson::RemoveMember(const char* name)
{
    if (name == nullptr || !HasObject()) return false;
    auto it = m_pValue->FindMember(name);
    if (it == m_pValue->MemberEnd()) return false;
    m_pValue->RemoveMember(it);
    return true;
}

// ---- text and files -------------------------------------------------------

const char* CZvtoolsJson::ToString()
{
    if (m_pValue == nullptr) return "";
    // The buffer is reused between calls, so the text of an earlier call is overwritten.
    if (m_pBuffer)
        m_pBuffer->Clear();
    else
        m_pBuffer.reset(new rapidjson::StringBuffer());
    rapidjson::Writer<rapidjson::StringBuffer> writer(*m_pBuffer);
    m_pValue->Accept(writer);
    return m_pBuffer->GetString();
}

bool CZvtoolsJson::WriteFile(const char* path)
{
    if (path == nullptr || path[0] == '\0') return false;
    EnsureDocument();
    // O_TRUNC empties an existing file when it is opened, before the text is produced.
    int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (fd < 0) return false;
    const char* text = ToString();
    size_t left = strlen(text);
    // write may store fewer bytes than asked, so the loop continues with the rest.
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) break;  // write errors are not reported
        text += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
    // The result is true once the file was opened, whatever the writes did.
    return true;
}

bool CZvtoolsJson::ParseInto(const char* text, std::size_t length)
{
    // The old document is dropped before the depth check, so a rejected text leaves a fresh null
    // root.
    _CreateDocument();
    // The depth is checked first because RapidJSON's parser recurses once per level.
    if (!NestingWithinLimit(text, length)) return false;
    m_pDoc->Parse(text, length);
    return !m_pDoc->HasParseError();
}

// The default bound is 1 << 30, that is 1073741824 bytes.
bool CZvtoolsJson::ParseFile(const char* path) { return ParseFile(path, kMaxFileBytes, nullptr); }

bool CZvtoolsJson::ParseFile(const char* path, std::size_t maxBytes, std::string* error)
{
    std::string why;
    auto refuse = [&](const std::string& text) {
        if (error != nullptr) *error = text;
        return false;
    };
    // This check comes before _CreateDocument, so an empty path leaves the handle unchanged.
    if (path == nullptr || path[0] == '\0') return refuse("no file named");
    // From here on, every failure leaves the handle with a null root.
    _CreateDocument();
    const int fd = OpenRegularFile(path, O_RDONLY);
    // An EINVAL from OpenRegularFile is reported as "not a regular file"; any other errno is
    // reported by its strerror text.
    if (fd < 0) return refuse(errno == EINVAL ? std::string("not a regular file") : std::string(strerror(errno)));
    struct stat st;
    // The fstat size is checked before reading; with the default bound, a 2 GiB file is refused
    // unread.
    if (fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        return refuse("larger than " + std::to_string(maxBytes) + " bytes");
    }
    // The size may change while the file is read: never more than the bound.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = strerror(errno);
            break;
        }
        if (n == 0) break;
        // With maxBytes 100000, a file that grew to 131072 bytes after fstat stops at its second
        // 65536-byte chunk.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            why = "larger than " + std::to_string(maxBytes) + " bytes";
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!why.empty()) return refuse(why);
    // An empty file is refused before parsing.
    if (text.empty()) return refuse("empty file");
    if (!ParseInto(text.c_str(), text.size())) return refuse("not a valid JSON document");
    // The error text is cleared on success, so no stale reason is left in it.
    if (error != nullptr) error->clear();
    return true;
}

bool CZvtoolsJson::Parse(const char* text)
{
    // An empty text returns before ParseInto, leaving the current document untouched.
    if (text == nullptr || text[0] == '\0') return false;
    return ParseInto(text, strlen(text));
}

}  // namespace zvtools
