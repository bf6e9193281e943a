// Android's video description records: colour aspects and HDR static
// information, as the colour-aspects and HDR configs carry them.
#ifndef ZV_MEDIA_HARDWARE_VIDEOAPI_H
#define ZV_MEDIA_HARDWARE_VIDEOAPI_H

#include <stdint.h>

namespace android {

// Four 32-bit codes that say how pixel values map to colour. Each field takes one of the enums
// below, where 0 means unspecified and 0xff means other.
struct ColorAspects {
    enum Range : uint32_t {
        RangeUnspecified = 0,
        RangeFull = 1,
        RangeLimited = 2,
        RangeOther = 0xff,
    };
    enum Primaries : uint32_t {
        PrimariesUnspecified = 0,
        PrimariesBT709_5 = 1,
        PrimariesBT470_6M = 2,
        PrimariesBT601_6_625 = 3,
        PrimariesBT601_6_525 = 4,
        PrimariesGenericFilm = 5,
        PrimariesBT2020 = 6,
        PrimariesOther = 0xff,
    };
    enum Transfer : uint32_t {
        TransferUnspecified = 0,
        TransferLinear = 1,
        TransferSRGB = 2,
        TransferSMPTE170M = 3,
        TransferGamma22 = 4,
        TransferGamma28 = 5,
        TransferST2084 = 6,
        TransferHLG = 7,
        TransferSMPTE240M = 0x40,
        TransferXvYCC = 0x41,
        TransferBT1361 = 0x42,
        TransferST428 = 0x43,
        TransferOther = 0xff,
    };
    enum MatrixCoeffs : uint32_t {
        MatrixUnspecified = 0,
        MatrixBT709_5 = 1,
        MatrixBT470_6M = 2,
        MatrixBT601_6 = 3,
        MatrixSMPTE240M = 4,
        MatrixBT2020 = 5,
        MatrixBT2020Constant = 6,
        MatrixOther = 0xff,
    };

    Range mRange;
    Primaries mPrimaries;
    Transfer mTransfer;
    MatrixCoeffs mMatrixCoeffs;
};

// HDR static metadata: a one-byte descriptor id and the type-1 record, 25
// bytes without padding.
struct __attribute__((__packed__)) HDRStaticInfo {
    // mID says which layout follows it, and kType1 is the only value defined, so sType1 is the
    // only record.
    enum ID : uint8_t {
        kType1 = 0,
    };
    struct __attribute__((__packed__)) Primaries1 {
        // Steps of 0.00002, so a stored 15000 stands for a coordinate of 0.3.
        uint16_t x;  // units of 0.00002
        uint16_t y;
    };
    // The red, green and blue primaries and the white point, then four 16-bit levels, all laid out
    // back to back with no padding.
    struct __attribute__((__packed__)) Type1 {
        Primaries1 mR;
        Primaries1 mG;
        Primaries1 mB;
        Primaries1 mW;
        uint16_t mMaxDisplayLuminance;  // cd/m^2
        // A stored 50 stands for 0.005 cd/m^2.
        uint16_t mMinDisplayLuminance;  // 0.0001 cd/m^2
        uint16_t mMaxContentLightLevel;
        uint16_t mMaxFrameAverageLightLevel;
    };

    ID mID;
    Type1 sType1;
};

// Each enum has uint32_t underneath, so the four fields take 16 bytes with nothing between them.
// Code that copies the record as raw bytes depends on this size.
static_assert(sizeof(ColorAspects) == 16, "ColorAspects is four 32-bit values");
// One byte of mID, plus four primaries of 4 bytes, plus four 16-bit levels: 1 + 16 + 8 = 25. This
// holds only because both the outer and inner structs are packed.
static_assert(sizeof(HDRStaticInfo) == 25, "HDRStaticInfo is 25 bytes");

}  // namespace android

#endif
