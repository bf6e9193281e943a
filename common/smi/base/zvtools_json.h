// Handle on one value inside a shared RapidJSON document.
//
// Handles share documents by reference counting; the document dies with its
// last handle. Child handles for members and elements are made on demand by
// operator[] and live until the parent's next operator[]. Reads of a missing
// value or of another type give defaults; nothing here throws on its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

namespace zvtools {

// The name of an object member, as passed to AddMember and DocAddMember.
// An array of const char (a string literal or a constant table) is taken to
// live as long as the program and is referenced by the document; every other
// text (char pointers, writable arrays, std::string) is copied into the
// document, so it may die as soon as the call returns.
class CJsonName {
public:
    template <std::size_t N>
    CJsonName(const char (&literal)[N]) : m_pText(literal), m_bCopy(false)
    {}
    template <std::size_t N>
    CJsonName(char (&text)[N]) : m_pText(text), m_bCopy(true)
    {}
    template <typename P, typename std::enable_if<std::is_same<P, const char*>::value || std::is_same<P, char*>::value,
                                                  int>::type = 0>
    CJsonName(P text) : m_pText(text), m_bCopy(true)
    {}
    CJsonName(const std::string& text) : m_pText(text.c_str()), m_bCopy(true) {}

    const char* Text() const { return m_pText; }
    bool Copied() const { return m_bCopy; }

private:
    const char* m_pText;
    bool m_bCopy;
};

class CZvtoolsJson {
public:
    using Document = rapidjson::Document;
    using Value = rapidjson::Value;
    using MemberIterator = Value::MemberIterator;

    // No document, no value.
    CZvtoolsJson();
    // Shares other's document and points at the same value.
    CZvtoolsJson(const CZvtoolsJson& other);
    // A new document; a non-null other's value is deep-copied into its root.
    explicit CZvtoolsJson(const CZvtoolsJson* other);
    // A new document whose root is a string holding a copy of text (not parsed).
    explicit CZvtoolsJson(const char* text);
    ~CZvtoolsJson();

    // Replaces the document by a new one with a null root; the value is the root.
    void _CreateDocument();
    // Drops the writer buffer, then behaves as _CreateDocument. Returns true.
    bool Clear();

    // Reads: the stated default when there is no value or it has another type.
    int GetInt() const;
    unsigned int GetUInt() const;
    long long GetInt64() const;
    unsigned long long GetUInt64() const;
    double GetDouble() const;  // numbers stored as floating point only
    bool GetBool() const;
    const char* GetString() const;
    unsigned int GetStringLength() const;
    bool HasObject() const;
    bool HasArray() const;
    bool HasMember(const char* name) const;
    // Element count of an array, 0 for other types; a null value becomes an empty array.
    unsigned int Size();
    // True without document, for a null value and for an empty array.
    bool Empty() const;
    // Member range of an object value; an empty range for any other value.
    MemberIterator GetMemberBegin();
    MemberIterator GetMemberEnd();
    // Member names in member order, pointing into the document.
    std::vector<const char*> getMemberNames() const;

    // Scalar writes (no effect without value); strings are copied into the document.
    CZvtoolsJson& operator=(int value);
    CZvtoolsJson& operator=(long value);
    CZvtoolsJson& operator=(unsigned int value);
    CZvtoolsJson& operator=(unsigned long value);
    CZvtoolsJson& operator=(bool value);
    CZvtoolsJson& operator=(const char* text);
    CZvtoolsJson& operator=(const std::string& text);

    // Without document: becomes a view of other's value. Otherwise other's
    // value is deep-copied into this value.
    CZvtoolsJson& operator=(const CZvtoolsJson& other);
    // Moves other's value into this value (other's becomes null); a document
    // is created first when there is none.
    CZvtoolsJson& operator=(CZvtoolsJson* other);

    // Child on element index; a null value becomes an array and an index
    // outside the array appends one null element (the child points at it).
    CZvtoolsJson& operator[](int index);
    // Child on member name; a null value becomes an object and a missing
    // member is added with a copied name and a null value.
    CZvtoolsJson& operator[](const char* name);

    // Object building. The value is moved out of its handle (left null); a
    // value from another document is copied into this one on the way, so the
    // result never depends on the source document staying alive.
    CZvtoolsJson& AddMember(CJsonName name, const CZvtoolsJson& value);
    CZvtoolsJson& ValueAddMember(const char* name, const CZvtoolsJson& value);  // name copied
    CZvtoolsJson& ValueAddMember(const CZvtoolsJson& name, const CZvtoolsJson& value);
    // The same on the document root: a null root becomes an object, any other
    // non-object root is left unchanged. The first form creates a document
    // when there is none; the others need one.
    CZvtoolsJson& DocAddMember(CJsonName name, const CZvtoolsJson& value);
    // Adds the handle's own value slot (see DupString) under name to the root.
    CZvtoolsJson& DocAddMember(CJsonName name);
    CZvtoolsJson& DocAddMember(const CZvtoolsJson& name, const CZvtoolsJson& value);
    // Appends a deep copy; a null value becomes an array.
    CZvtoolsJson& Append(const CZvtoolsJson& value);

    // Copies text into the document as a string held in the handle's own
    // value slot and points the handle at it.
    CZvtoolsJson& DupString(const char* text);
    // Removes the first member of that name; the last member takes its place.
    bool RemoveMember(const char* name);

    // Compact text of the value ("" without value); valid until the next
    // call or the handle's end.
    const char* ToString();
    // Writes the compact text; false for an empty path or when the file cannot
    // be opened. A symbolic link at the path is not followed.
    bool WriteFile(const char* path);
    // Parse into a new document; false on an empty path or text (text: the
    // handle is left as it was), an unreadable file or a parse error.
    // A file is read only when it is a regular file (a FIFO, a device or a
    // folder at the path, also behind a symbolic link, is refused without
    // waiting) of at most `maxBytes` bytes; `error`, when given, names why a
    // file was refused or could not be parsed.
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
    bool ParseFile(const char* path);
    bool ParseFile(const char* path, std::size_t maxBytes, std::string* error);
    bool Parse(const char* text);

    // The shared document and the value, for RapidJSON writers and readers.
    Document* GetDocument() const { return m_pDoc; }
    Value* GetValue() const { return m_pValue; }

private:
    void EnsureDocument();
    void ShareOwnSlot(const CZvtoolsJson& other);
    CZvtoolsJson& Child(Value* value);
    bool AddToObject(Value* target, Value& name, const CZvtoolsJson& value);
    void TakeFrom(Value& dst, const CZvtoolsJson& src);
    bool ParseInto(const char* text, std::size_t length);

    Document* m_pDoc = nullptr;
    std::shared_ptr<Document> m_spDoc;
    Value* m_pValue = nullptr;
    std::unique_ptr<rapidjson::StringBuffer> m_pBuffer;
    std::unique_ptr<CZvtoolsJson> m_pChild;
    Value m_ownValue;
};

}  // namespace zvtools
