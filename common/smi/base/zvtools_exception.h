// The exception family of the library and the tools: a message, an error code
// and the text of the call stack at construction.
#pragma once

#include <exception>
#include <string>

namespace zvtools {

class CTextException : public std::exception {
public:
    explicit CTextException(const char* message);
    explicit CTextException(const std::string& message);
    ~CTextException() override;

    const char* what() const noexcept override;
    virtual std::string whatx() const;
    virtual int errcode() const;

    // The text one stack frame line contributes to the trace: the demangled
    // symbol when the line names one, else its first word, else the line.
    static std::string FrameText(const char* line);

protected:
    void fillStackTrace();

private:
    int m_nErrCode = 0;
    std::string m_strMessage;
    std::string m_strStackTrace;
};

// A command that needs root rights was started by a user without them.
class CCommandRootAuthority : public CTextException {
public:
    explicit CCommandRootAuthority(const std::string& command);
    ~CCommandRootAuthority() override;
};

// A numeric parameter outside the range the chip allows (bounds as decimal text).
class CParameterOutofRange : public CTextException {
public:
    CParameterOutofRange(const std::string& parameter, const std::string& minimum, const std::string& maximum);
    ~CParameterOutofRange() override;
};

}  // namespace zvtools
