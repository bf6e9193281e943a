// The IL records as a client and a component exchange them, and the C++
// name a component library's factory is looked up by.
#include <OMX_Component.h>
#include <OMX_IndexExt.h>
#include <OMX_VideoExt.h>
#include <ZvOMXComponent.h>
#include <media/hardware/HardwareAPI.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <typeinfo>

namespace {

// A plugin resolves "_Z18createOMXComponentPKcPK16OMX_CALLBACKTYPEPvPP17OMX_COMPONENTTYPE":
// the parameter list must mangle to exactly that, which only named structs do.
TEST(OmxHeaders, FactoryParametersMangleToTheNameThePluginLooksUp)
{
    using Factory = android::ZvOMXComponent*(const char*, const OMX_CALLBACKTYPE*, OMX_PTR, OMX_COMPONENTTYPE**);
    const std::string mangled = typeid(Factory).name();
    EXPECT_NE(mangled.find("PKcPK16OMX_CALLBACKTYPEPvPP17OMX_COMPONENTTYPE"), std::string::npos) << mangled;
}

// Fields a client reads by position in a 64-bit Android build.
TEST(OmxHeaders, PortDefinitionLayoutOf64BitBuilds)
{
    using Def = OMX_PARAM_PORTDEFINITIONTYPE;
    EXPECT_EQ(offsetof(Def, nBufferSize), 24u);
    EXPECT_EQ(offsetof(Def, eDomain), 36u);
    EXPECT_EQ(offsetof(Def, format.video.cMIMEType), 40u);
    EXPECT_EQ(offsetof(Def, format.video.nFrameWidth), 56u);
    EXPECT_EQ(offsetof(Def, format.video.eColorFormat), 88u);
    EXPECT_EQ(offsetof(Def, format.video.pNativeWindow), 96u);
    EXPECT_EQ(offsetof(Def, nBufferAlignment), 108u);
    EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nTimeStamp), 88u);
    EXPECT_EQ(offsetof(android::DescribeColorAspectsParams, sAspects), 20u);
    EXPECT_EQ(offsetof(android::ConfigureVideoTunnelModeParams, pSidebandWindow), 24u);
}

}  // namespace
