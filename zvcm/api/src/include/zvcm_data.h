/* Records and handles of libzvcm's data objects: where memory lives
 * (zvcmDeviceInfo), element types, shapes, and the handles of data buffers,
 * datasets and tensors. Tensors are described with DLPack's published
 * records, so the device and type words below are DLPack's DLDevice and
 * DLDataType bit for bit. */
#ifndef ZVCM_DATA_H
#define ZVCM_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device kinds of zvcmDeviceInfo.dev. */
enum {
    ZVCM_DEVICE_HOST = 1,  /* host memory */
    ZVCM_DEVICE_CARD = 14, /* memory of an accelerator card */
};

/* 64 bits passed by value: the device kind in the low word, the device
 * index in the high word (DLDevice's device_type and device_id). */
typedef struct zvcmDeviceInfo {
    uint32_t dev;
    uint32_t devIdx;
} zvcmDeviceInfo;

typedef enum zvcmDataType {
    zvcmDT_UINT8 = 0,
    zvcmDT_INT8 = 1,
    zvcmDT_UINT16 = 2,
    zvcmDT_INT16 = 3,
    zvcmDT_UINT32 = 4,
    zvcmDT_INT32 = 5,
    zvcmDT_FLOAT16 = 6,
    zvcmDT_FLOAT32 = 7,
    zvcmDT_BFLOAT16 = 8,
} zvcmDataType;

#define ZVCM_MAX_DIMS 6

/* Dimensions beyond ndims are ignored. */
typedef struct zvcmShape {
    int32_t ndims;
    int64_t shapes[ZVCM_MAX_DIMS];
} zvcmShape;

typedef enum zvcmDatasetMode {
    zvcmDM_BUFFER = 0, /* the dataset holds data buffers */
    zvcmDM_TENSOR = 1, /* the dataset holds tensors */
} zvcmDatasetMode;

/* Handles: an 8-byte cell whose only field holds the object's address. */
typedef struct zvcmDataBufferCell {
    void* ptr_;
} * zvcmDataBuffer;
typedef struct zvcmDatasetCell {
    void* ptr_;
} * zvcmDataset;
typedef struct zvcmTensorCell {
    void* ptr_;
} * zvcmTensor;

#ifdef __cplusplus
}
#endif

#endif
