// A decoder component made by ZvVideoDecoder::create with a test client on
// its handle, released as the plugin releases it; and the log lines the
// component wrote.
#pragma once

#include <cstdint>
#include <utils/StrongPointer.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ZvVideoDecoder.h"
#include "omx_test_client.h"
#include "zv_android_log.h"

namespace omxtest {

class ComponentFixture : public testing::Test {
protected:
    // Creates the named component; false when the factory made none.
    bool create(const char* name)
    {
        OMX_COMPONENTTYPE* handle = nullptr;
        component_ = android::ZvVideoDecoder::create(name, Client::callbacks(), &client, &handle);
        client.setHandle(handle);
        return component_ != nullptr && handle != nullptr;
    }
    void TearDown() override { release(); }

    // Stops and releases the component as the plugin does.
    void release()
    {
        if (component_ == nullptr) return;
        client.stop();
        component_->prepareForDestruction();
        component_.clear();
    }

    // A new component in place of the current one, with a clean record.
    bool recreate(const char* name)
    {
        release();
        client.reset();
        log.clear();
        return create(name);
    }

    // Whether `tag` logged exactly `text`.
    bool logged(const char* tag, const std::string& text) const { return log.contains(tag, text); }
    bool decoderLogged(const std::string& text) const { return logged("ZvVideoDecoder", text); }
    bool baseLogged(const std::string& text) const { return logged("ZvVideoDecoderOMXComponent", text); }

    zvtest::AndroidLogCapture log;
    Client client{nullptr};
    android::sp<android::ZvOMXComponent> component_;
};

// Each row of a case table in turn, its name on every failure.
template <typename Rows, typename Check>
void forEachRow(const Rows& rows, Check check)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        check(row);
    }
}

// printf into a string.
template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace omxtest
